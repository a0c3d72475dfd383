#include "support/log_lines.h"

#include <regex>
#include <sstream>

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

std::vector<std::string> LogEntries(std::string_view log) {
    static const std::regex entry(R"(^([A-Z]+) *\[[^\]]*\] (.*?) *$)");
    static const std::regex seconds(R"([0-9]+\.[0-9]{2} seconds)");
    std::vector<std::string> lines;
    std::istringstream in{std::string(log)};
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry)) line = m[1].str() + " " + m[2].str();
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(std::regex_replace(line, seconds, "N seconds"));
    }
    return lines;
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace zelk::test
