#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "model/result.h"
#include "ops/file_below.h"

namespace zelk::driver {

using JSONObject = std::map<std::string, nlohmann::json>;

// Reads a file that holds one JSON object. A file that holds just null
// gives an empty object. Fails with the read or decoding error.
Result<JSONObject> readJSONFile(const std::string& path);
// The same for a file below a directory the product user owns, read from
// that directory down without following a link and up to max_bytes
// (ops::ReadFileBelow).
Result<JSONObject> readJSONFile(const ops::FileBelow& file, std::size_t max_bytes);

}  // namespace zelk::driver
