/*
 * Turns errno values into lower-case reasons and "op path: reason" errors.
 */
#include "ops/os_error.h"

#include <fmt/format.h>

#include <cstring>

#include "ops/ascii.h"

namespace zelk::ops {

std::string SystemReason(int err) {
    std::string text = std::strerror(err);
    // Only the first letter is lowered: "Permission denied" becomes "permission denied".
    if (!text.empty()) text[0] = ToLowerAscii(text[0]);
    return text;
}

Error PathError(std::string_view op, std::string_view path, int err) {
    return Error(fmt::format("{} {}: {}", op, path, SystemReason(err)));
}

}  // namespace zelk::ops
