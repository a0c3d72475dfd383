/*
 * Matches the -verbose word against four level names ignoring ASCII case, so "WARN" or "Debug" set
 * the level; the first match wins and any other word fails unchanged.
 */
#include "driver/log_level.h"

#include <string>
#include <utility>

#include "ops/utf8.h"

namespace zelk::driver {

Error setLogLevel(std::string_view word, ops::Logger& logger) {
    static constexpr std::pair<std::string_view, ops::Level> kLevels[] = {
        {"info", ops::Level::kInfo},
        {"warn", ops::Level::kWarning},
        {"debug", ops::Level::kDebug},
        {"error", ops::Level::kError},
    };
    for (const auto& [name, level] : kLevels) {
        if (ops::EqualFoldAscii(word, name)) {
            logger.SetLevel(level);
            return {};
        }
    }
    return Error("Invalid log level: " + std::string(word));
}

}  // namespace zelk::driver
