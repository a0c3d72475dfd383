#include "driver/json_file.h"

#include <fmt/format.h>

#include "ops/files.h"
#include "ops/json.h"

namespace zelk::driver {

JSONFileResult readJSONFile(const std::string& path) {
    JSONFileResult result;
    ops::FileContent file = ops::ReadWholeFile(path);
    if (file.error) {
        result.error = file.error;
        return result;
    }
    ops::ParsedJson parsed = ops::ParseJson(file.content);
    if (parsed.error) {
        result.error = Error(fmt::format("json: {}", parsed.error.text()));
        return result;
    }
    const nlohmann::json& document = parsed.value;
    if (document.is_null()) return result;
    if (!document.is_object()) {
        result.error = Error(fmt::format("json: cannot decode {} as an object", document.type_name()));
        return result;
    }
    for (auto& [key, value] : document.items()) result.values[key] = value;
    return result;
}

}  // namespace zelk::driver
