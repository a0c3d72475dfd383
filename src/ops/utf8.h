#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ops/ascii.h"

namespace zelk::ops {

// One decoded character of UTF-8 text. An invalid or truncated sequence
// decodes as U+FFFD with size 1, so every byte is consumed exactly once.
struct Rune {
    char32_t value;
    std::size_t size;
};

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the character that starts at text[pos]; pos must be < text.size().
Rune DecodeRune(std::string_view text, std::size_t pos);

// Appends the UTF-8 encoding of c, a Unicode scalar value.
void AppendUtf8(std::string& out, char32_t c);

// Number of characters (code points) in text, an invalid byte counting as one.
std::size_t RuneCount(std::string_view text);

// Unicode white space: blank, \t, \n, \v, \f, \r, U+0085, U+00A0 and the
// space separators (U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000).
bool IsSpace(char32_t c);

// text without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view text);

// Appends text to out, filled with blanks to at least width characters
// (code points), on the right like printf's "%-Ns" or, with left_fill, on
// the left like "%Ns"; a longer text is kept whole.
void AppendPadded(std::string& out, std::string_view text, std::size_t width, bool left_fill = false);

}  // namespace zelk::ops
