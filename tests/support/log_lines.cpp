#include "support/log_lines.h"

#include <regex>

namespace zelk::test {

std::string MaskLogTimes(std::string_view text) {
    static const std::regex product(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\])");
    static const std::regex starting(R"(time="[^"]*")");
    std::string masked = std::regex_replace(std::string(text), product, "[time]");
    return std::regex_replace(masked, starting, "time=\"time\"");
}

std::string StripSpinner(std::string_view text) {
    static const std::regex drawn("\r[^\r\n]*\r");
    return std::regex_replace(std::string(text), drawn, "");
}

}  // namespace zelk::test
