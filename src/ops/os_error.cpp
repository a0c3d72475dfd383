#include "ops/os_error.h"

#include <fmt/format.h>

#include <cctype>
#include <cstring>

namespace zelk::ops {

std::string SystemReason(int err) {
    std::string text = std::strerror(err);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

Error PathError(std::string_view op, std::string_view path, int err) {
    return Error(fmt::format("{} {}: {}", op, path, SystemReason(err)));
}

}  // namespace zelk::ops
