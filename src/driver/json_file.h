#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "model/result.h"
#include "ops/files.h"

namespace zelk::driver {

using JSONObject = std::map<std::string, nlohmann::json>;

// Reads a file that holds one JSON object. A file that holds just null
// gives an empty object. Fails with the read or decoding error.
Result<JSONObject> readJSONFile(const std::string& path);
// The same for a file below a directory the product user owns, read from
// that directory down without following a link (ops::FileBelow).
Result<JSONObject> readJSONFile(const ops::FileBelow& file);

}  // namespace zelk::driver
