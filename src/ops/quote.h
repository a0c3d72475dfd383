#pragma once

#include <string>
#include <string_view>

namespace zelk::ops {

// Double-quoted form of text, as the messages show a value (so that no
// byte of it can act on the terminal or split a line): \a \b \f \n \r \t \v
// \\ \", \xNN for other control bytes and for bytes that are not UTF-8,
// \uNNNN or \UNNNNNNNN for characters that do not print.
std::string Quote(std::string_view text);

// Whether text holds a character that a terminal takes as a command or that
// breaks a line: a C0 control or DEL (IsAsciiControl), or a C1 control
// (U+0080 to U+009F, such as the one-byte CSI U+009B), whether as UTF-8
// (C2 80 to C2 9F) or as a byte 0x80 to 0x9F that is not part of a UTF-8
// sequence, which a terminal set to an 8-bit character set takes as one.
bool HasControlChar(std::string_view text);

// text as it stands, or Quote(text) when it holds a control character: for
// a value from outside shown in a line of its own text.
std::string PlainOrQuoted(std::string_view text);

}  // namespace zelk::ops
