/*
 * Decodes UTF-8 one character at a time and builds counting, trimming and padding on that decoder;
 * AppendUtf8 is the encoder going the other way. Every bad byte decodes as one U+FFFD of size 1,
 * so each loop over DecodeRune advances by at least one byte and ends.
 */
#include "ops/utf8.h"

#include <algorithm>

namespace zelk::ops {

Rune DecodeRune(std::string_view text, std::size_t pos) {
    const Rune invalid{kReplacementChar, 1};
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1};

    std::size_t size;
    char32_t value;
    char32_t min;
    // C0 and C1 are excluded because they could only start overlong two-byte forms, and F5 and up
    // could only give values past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2, value = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3, value = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4, value = lead & 0x07, min = 0x10000;
    } else {
        return invalid;
    }
    // A sequence cut off by the end of text yields size 1, so the bytes after the lead are decoded
    // again on their own.
    if (pos + size > text.size()) return invalid;
    for (std::size_t i = 1; i < size; ++i) {
        const unsigned char c = byte(pos + i);
        // A byte that is not 10xxxxxx also yields size 1, so that byte is read again as the start
        // of the next character. With E2 82 AC the value goes 0x2, 0x82, then 0x20AC.
        if ((c & 0xC0) != 0x80) return invalid;
        value = (value << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return invalid;
    return {value, size};
}

std::size_t RuneCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += DecodeRune(text, pos).size) ++count;
    return count;
}

bool IsSpace(char32_t c) {
    switch (c) {
        case U'\t':
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case U' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // The range covers U+2000 to U+200A, the typographic spaces, which the cases above
            // leave out.
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view TrimSpace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        Rune r = DecodeRune(text, begin);
        if (!IsSpace(r.value)) break;
        begin += r.size;
    }
    // Forward scan: the end is just past the last character that is not
    // white space, so no backward decoding is needed.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        Rune r = DecodeRune(text, pos);
        pos += r.size;
        if (!IsSpace(r.value)) end = pos;
    }
    // For empty or all-space text, end stays equal to begin and the result is an empty view.
    return text.substr(begin, end - begin);
}

void AppendPadded(std::string& out, std::string_view text, std::size_t width, bool left_fill) {
    const std::size_t count = RuneCount(text);
    // Width counts code points, not bytes: "héllo" is 6 bytes but 5 characters, so width 8 adds 3
    // blanks.
    const std::size_t fill = count < width ? width - count : 0;
    if (left_fill) out.append(fill, ' ');
    out.append(text);
    if (!left_fill) out.append(fill, ' ');
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    // For 0x20AC, extra is 2, the lead is E0|2 = E2, and the loop adds 0x82 and then 0xAC.
    int extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    const unsigned lead = extra == 1 ? 0xC0 : extra == 2 ? 0xE0 : 0xF0;
    out += static_cast<char>(lead | (c >> (6 * extra)));
    while (extra-- > 0) out += static_cast<char>(0x80 | ((c >> (6 * extra)) & 0x3F));
}

}  // namespace zelk::ops
