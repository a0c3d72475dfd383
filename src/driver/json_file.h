#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "model/result.h"

namespace zelk::driver {

using JSONObject = std::map<std::string, nlohmann::json>;

// Reads a file that holds one JSON object. A file that holds just null
// gives an empty object. Fails with the read or decoding error.
Result<JSONObject> readJSONFile(const std::string& path);

}  // namespace zelk::driver
