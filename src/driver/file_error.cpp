/*
 * Builds a file-operation error from an errno value, with the first letter of strerror's text
 * lowered.
 */
#include "driver/file_error.h"

#include <fmt/format.h>

#include <cctype>
#include <cstring>
#include <string>

namespace zelk::driver {

Error fileError(std::string_view operation, std::string_view path, int err) {
    std::string reason = std::strerror(err);
    // The cast goes through unsigned char because tolower on a negative char value is undefined.
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return Error(fmt::format("{} {}: {}", operation, path, reason));
}

}  // namespace zelk::driver
