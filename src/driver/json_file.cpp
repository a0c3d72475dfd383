#include "driver/json_file.h"

#include <fmt/format.h>

#include "ops/files.h"
#include "ops/json.h"

namespace zelk::driver {

Result<JSONObject> readJSONFile(const std::string& path) {
    Result<std::string> file = ops::ReadWholeFile(path);
    if (!file) return file.error();
    Result<nlohmann::json> parsed = ops::ParseJson(*file);
    if (!parsed) return Error(fmt::format("json: {}", parsed.error().text()));
    const nlohmann::json& document = *parsed;
    JSONObject values;
    if (document.is_null()) return values;
    if (!document.is_object()) return Error(fmt::format("json: cannot decode {} as an object", document.type_name()));
    for (auto& [key, value] : document.items()) values[key] = value;
    return values;
}

}  // namespace zelk::driver
