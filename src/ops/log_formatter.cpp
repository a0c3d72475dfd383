#include "ops/log_formatter.h"

#include <time.h>

#include <cctype>

#include "ops/utf8.h"

namespace zelk::ops {

void ZELKLogFormatter::print(std::string& buffer, const LogEntry& entry) {
    std::string word(LevelName(entry.level));
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    std::time_t t = std::chrono::system_clock::to_time_t(entry.time);
    struct tm local;
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    AppendPadded(buffer, word, 5);
    buffer += '[';
    buffer += stamp;
    buffer += "] ";
    AppendPadded(buffer, entry.message, 44);
    buffer += ' ';
}

void ZELKLogFormatter::Format(const LogEntry& entry, std::string& out) const {
    print(out, entry);
    out += '\n';
}

}  // namespace zelk::ops
