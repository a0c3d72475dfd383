// The quoting of values in messages: the quoted text is valid UTF-8 with no
// raw control character, and undoing its escapes gives the input back.
#include <optional>

#include "fuzz_support.h"
#include "ops/quote.h"
#include "ops/utf8.h"

namespace {

// Reads exactly `digits` hex digits starting at pos, lowercase only, and fails if the text ends
// first or any character is outside 0-9 and a-f; for example "1f" gives 31, and the longest run, 8
// digits for \U, fits in the 32 bits an unsigned long has at least.
std::optional<unsigned long> Hex(std::string_view text, std::size_t pos, std::size_t digits) {
    if (pos + digits > text.size()) return std::nullopt;
    unsigned long value = 0;
    for (char c : text.substr(pos, digits)) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned long>(d);
    }
    return value;
}

// Undoes Quote, and also checks the quoted form: it needs the surrounding double quotes and
// refuses invalid UTF-8, a raw control character, DEL or a bare quote inside, so any of these in
// Quote's output fails the target.
std::optional<std::string> Unquote(std::string_view q) {
    if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
    q = q.substr(1, q.size() - 2);
    std::string out;
    for (std::size_t pos = 0; pos < q.size();) {
        const zelk::ops::Rune r = zelk::ops::DecodeRune(q, pos);
        if (r.value == zelk::ops::kReplacementChar && r.size == 1) return std::nullopt;
        if (r.value < 0x20 || r.value == 0x7F || r.value == '"') return std::nullopt;
        if (r.value != '\\') {
            out.append(q.substr(pos, r.size));
            pos += r.size;
            continue;
        }
        // A backslash as the last byte has no escape letter after it.
        if (pos + 1 >= q.size()) return std::nullopt;
        const char e = q[pos + 1];
        // Pairs of escape letter and the byte it stands for; only a match at an even index is a
        // letter, so for 'n' at index 6 the result is simple[7], a line feed.
        const std::string_view simple = "a\ab\bf\fn\nr\rt\tv\v\\\\\"\"";
        if (std::size_t at = simple.find(e); at != std::string_view::npos && at % 2 == 0) {
            out += simple[at + 1];
            pos += 2;
            continue;
        }
        const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
        const std::optional<unsigned long> value = digits ? Hex(q, pos + 2, digits) : std::nullopt;
        if (!value) return std::nullopt;
        if (e == 'x') {
            out += static_cast<char>(*value);
        } else {
            zelk::ops::AppendUtf8(out, static_cast<char32_t>(*value));
        }
        pos += 2 + digits;
    }
    return out;
}

}  // namespace

// The input must survive Quote then Unquote byte for byte, whatever it holds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = zelk::fuzz::Text(data, size);
    const std::string quoted = zelk::ops::Quote(text);
    const std::optional<std::string> back = Unquote(quoted);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == text);
    return 0;
}
