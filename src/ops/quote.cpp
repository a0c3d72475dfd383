#include "ops/quote.h"

#include <fmt/format.h>

#include "ops/utf8.h"

namespace zelk::ops {

namespace {

// Characters outside ASCII that do not print: the C1 controls and the
// format, separator and special characters most likely to turn up.
bool Printable(char32_t c) {
    if (c < 0x20 || c == 0x7F) return false;
    if (c >= 0x80 && c <= 0x9F) return false;
    if (c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E)) return false;
    if ((c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return false;
    if ((c >= 0xE000 && c <= 0xF8FF) || c == 0xFFFE || c == 0xFFFF || c >= 0xF0000) return false;
    if (c >= 0xE0000 && c <= 0xE007F) return false;
    return true;
}

}  // namespace

std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const Rune r = DecodeRune(text, pos);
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
                    if (r.value < 0x80) {
                        out += fmt::format("\\x{:02x}", static_cast<unsigned>(r.value));
                    } else if (r.value < 0x10000) {
                        out += fmt::format("\\u{:04x}", static_cast<unsigned>(r.value));
                    } else {
                        out += fmt::format("\\U{:08x}", static_cast<unsigned>(r.value));
                    }
            }
        }
        pos += r.size;
    }
    out += '"';
    return out;
}

}  // namespace zelk::ops
