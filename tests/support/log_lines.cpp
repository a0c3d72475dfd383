/*
 * Normalises console and log text for comparison, using patterns compiled once into function
 * statics.
 */
#include "support/log_lines.h"

#include <sstream>

#include "support/pattern.h"

namespace zelk::test {

std::string MaskLogTimes(std::string_view text) {
    static const Pattern product(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\])");
    static const Pattern starting(R"(time="[^"]*")");
    // The product's bracketed stamps are replaced first, then the key=value time field.
    return starting.Replace(product.Replace(text, "[time]"), "time=\"time\"");
}

std::string StripSpinner(std::string_view text) {
    static const Pattern drawn("\r[^\r\n]*\r");
    return drawn.Replace(text, "");
}

std::vector<std::string> LogEntries(std::string_view log) {
    // A line that does not match, such as a continuation line, keeps its text; "INFO  [stamp] Done
    // in 1.25 seconds  " becomes "INFO Done in N seconds".
    static const Pattern entry(R"(^([A-Z]+) *\[[^\]]*\] (.*?) *$)");
    static const Pattern seconds(R"([0-9]+\.[0-9]{2} seconds)");
    std::vector<std::string> lines;
    std::istringstream in{std::string(log)};
    for (std::string line; std::getline(in, line);) {
        if (const auto m = entry.Match(line)) line = (*m)[1] + " " + (*m)[2];
        // On an all-blank line find_last_not_of returns npos, and npos + 1 wraps to 0, so the line
        // becomes empty.
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(seconds.Replace(line, "N seconds"));
    }
    return lines;
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace zelk::test
