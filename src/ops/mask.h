#pragma once

#include <string>
#include <string_view>

namespace zelk::ops {

// What stands in a log line where a secret was.
inline constexpr std::string_view kMask = "********";

// text with every appearance of secret replaced by kMask, so that a
// program's output can go to the log. A program may show the secret as it
// is, JSON-escaped (the inside of the string nlohmann::json dumps, also with
// "/" as "\/"), percent-encoded in a URL (any byte as %XX in either case, a
// blank as "+"), or shell-quoted: the inside of a single-quoted word ('\''
// for each quote) or the backslash-escaped word of bash's printf %q. Where
// forms overlap the longest is masked, so that no part of one is left around
// a shorter one. An empty secret masks nothing.
std::string Masked(std::string text, std::string_view secret);

}  // namespace zelk::ops
