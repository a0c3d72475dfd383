#include "ops/quote.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "ops/utf8.h"

namespace zelk::ops {

namespace {

struct CharRange {
    char32_t first, last;
};

constexpr CharRange kPrintable[] = {
#include "ops/printable_ranges.inc"
};

// Whether c prints as itself: every space but the ASCII blank, every control,
// format, private-use and unassigned character is escaped instead.
bool Printable(char32_t c) {
    // upper_bound finds the first range starting above c, so the range before it is the last one
    // starting at or below c. A c below every start gives begin and is not printable.
    const CharRange* it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), c,
                                           [](char32_t value, const CharRange& r) { return value < r.first; });
    return it != std::begin(kPrintable) && c <= std::prev(it)->last;
}

}  // namespace

std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const Rune r = DecodeRune(text, pos);
        // A real U+FFFD takes three bytes in UTF-8, so a size of 1 marks a byte that did not
        // decode, which is shown as its own value.
        if (r.value == kReplacementChar && r.size == 1) {  // not UTF-8
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
        } else if (r.value == '"' || r.value == '\\') {
            out += '\\';
            out += static_cast<char>(r.value);
        } else if (Printable(r.value)) {
            out.append(text.substr(pos, r.size));
        } else {
            switch (r.value) {
                case '\a':
                    out += "\\a";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                default:
                    // The width follows the value: below 0x80 two hex digits (ESC gives "\x1b"),
                    // within the Basic Multilingual Plane four, beyond it eight.
                    if (r.value < 0x80) {
                        out += fmt::format("\\x{:02x}", static_cast<unsigned>(r.value));
                    } else if (r.value < 0x10000) {
                        out += fmt::format("\\u{:04x}", static_cast<unsigned>(r.value));
                    } else {
                        out += fmt::format("\\U{:08x}", static_cast<unsigned>(r.value));
                    }
            }
        }
        // An undecodable byte has size 1, so the next byte starts a fresh decode rather than being
        // swallowed.
        pos += r.size;
    }
    out += '"';
    return out;
}

bool HasControlChar(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Rune r = DecodeRune(text, pos);
        // Not UTF-8: the byte as an 8-bit terminal reads it.
        const char32_t c = r.value == kReplacementChar && r.size == 1 ? static_cast<unsigned char>(text[pos]) : r.value;
        // A lone byte 0x9b and the two-byte UTF-8 form of U+009B both give c = 0x9b and both
        // count.
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
        pos += r.size;
    }
    return false;
}

std::string PlainOrQuoted(std::string_view text) { return HasControlChar(text) ? Quote(text) : std::string(text); }

}  // namespace zelk::ops
