#pragma once

#include <string>
#include <string_view>

namespace zelk::ops {

// Double-quoted form of text with the escapes of Go's strconv.Quote (the "%q"
// of the messages): \a \b \f \n \r \t \v \\ \", \xNN for other control bytes
// and for bytes that are not UTF-8, \uNNNN or \UNNNNNNNN for characters that
// do not print.
std::string Quote(std::string_view text);

// text as it stands, or Quote(text) when it holds a control character: for
// a value from outside shown in a line of its own text.
std::string PlainOrQuoted(std::string_view text);

}  // namespace zelk::ops
