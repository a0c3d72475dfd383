/*
 * Reads a file's bytes by either route and decodes them along one shared path into a map from each
 * top-level key to its JSON value.
 */
#include "driver/json_file.h"

#include <fmt/format.h>

#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/json.h"

namespace zelk::driver {

namespace {

Result<JSONObject> Decoded(const Result<std::string>& file) {
    if (!file) return file.error();
    Result<nlohmann::json> parsed = ops::ParseJsonObject(
        *file, /*null_is_empty=*/true,
        [](const nlohmann::json& value) { return fmt::format("cannot decode {} as an object", value.type_name()); });
    // A decoding failure gains the prefix "json: ", while a read failure passes through as it
    // came.
    if (!parsed) return Error("json: " + parsed.error().text());
    JSONObject values;
    for (auto& [key, value] : parsed->items()) values[key] = value;
    return values;
}

}  // namespace

Result<JSONObject> readJSONFile(const std::string& path) { return Decoded(ops::ReadWholeFile(path)); }

Result<JSONObject> readJSONFile(const ops::FileBelow& file, std::size_t max_bytes) {
    return Decoded(ops::ReadFileBelow(file, max_bytes));
}

}  // namespace zelk::driver
