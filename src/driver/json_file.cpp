#include "driver/json_file.h"

#include <fmt/format.h>

#include "ops/files.h"

namespace zelk::driver {

JSONFileResult readJSONFile(const std::string& path) {
    JSONFileResult result;
    ops::FileContent file = ops::ReadWholeFile(path);
    if (file.error) {
        result.error = file.error;
        return result;
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(file.content);
    } catch (const nlohmann::json::exception& e) {
        // Drop the library's "[json.exception.parse_error.101] " tag.
        std::string_view text = e.what();
        if (auto end = text.find("] "); text.starts_with("[json.exception.") && end != std::string_view::npos) {
            text.remove_prefix(end + 2);
        }
        result.error = Error(fmt::format("json: {}", text));
        return result;
    }
    if (document.is_null()) return result;
    if (!document.is_object()) {
        result.error = Error(fmt::format("json: cannot decode {} as an object", document.type_name()));
        return result;
    }
    for (auto& [key, value] : document.items()) result.values[key] = value;
    return result;
}

}  // namespace zelk::driver
