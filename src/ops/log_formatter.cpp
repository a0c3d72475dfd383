/*
 * Builds the product's line: the upper-case level padded to 5, the local time in brackets, the
 * message padded to 44, and a blank; Format adds the line feed.
 */
#include "ops/log_formatter.h"

#include <fmt/chrono.h>

#include <iterator>

#include "ops/local_time.h"
#include "ops/utf8.h"

namespace zelk::ops {

void ZELKLogFormatter::print(std::string& buffer, const LogEntry& entry) {
    AppendPadded(buffer, ToUpperAscii(LevelName(entry.level)), 5);
    // to_time_t drops fractions of a second, so the line shows whole seconds.
    fmt::format_to(std::back_inserter(buffer), "[{:%Y-%m-%d %H:%M:%S}] ",
                   LocalTime(std::chrono::system_clock::to_time_t(entry.time)));
    AppendPadded(buffer, entry.message, 44);
    buffer += ' ';
}

void ZELKLogFormatter::Format(const LogEntry& entry, std::string& out) const {
    print(out, entry);
    out += '\n';
}

}  // namespace zelk::ops
