#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "model/error.h"

namespace zelk::driver {

using JSONObject = std::map<std::string, nlohmann::json>;

struct JSONFileResult {
    JSONObject values;
    Error error;  // read and decoding errors; values is then empty
};

// Reads a file that holds one JSON object. A file that holds just null
// gives an empty object.
JSONFileResult readJSONFile(const std::string& path);

}  // namespace zelk::driver
