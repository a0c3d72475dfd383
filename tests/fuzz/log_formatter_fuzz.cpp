// The product's log line against one built by hand: the level word padded
// to 5 characters, the local time in brackets, the message padded to 44
// characters (not bytes), a blank and a line feed.
#include <time.h>

#include "fuzz_support.h"
#include "ops/log_formatter.h"
#include "ops/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk;
    if (size < 5) return 0;
    ops::LogEntry entry;
    entry.level = data[0] % 9;
    std::int32_t seconds = 0;
    std::memcpy(&seconds, data + 1, 4);
    entry.time = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    entry.message = std::string(fuzz::Text(data + 5, size - 5));

    std::string want;
    for (char c : ops::LevelName(entry.level)) want += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    want.resize(std::max<std::size_t>(want.size(), 5), ' ');
    const std::time_t t = seconds;
    struct tm local;
    localtime_r(&t, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S] ", &local);
    want += stamp;
    want += entry.message;
    std::size_t characters = 0;
    for (std::size_t pos = 0; pos < entry.message.size(); pos += ops::DecodeRune(entry.message, pos).size) ++characters;
    if (characters < 44) want.append(44 - characters, ' ');
    want += " \n";

    std::string line;
    ops::ZELKLogFormatter().Format(entry, line);
    FUZZ_CHECK(line == want);
    return 0;
}
