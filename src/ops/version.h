#pragma once

#include <optional>
#include <regex>
#include <string>
#include <string_view>

namespace zelk::ops {

// Compares dotted versions part by part as integers: -1 when a is the higher
// version, 1 when b is, 0 when they are equal. A part that is missing or is
// not a plain signed decimal number ("", "x", "3-1") counts as 0, and a number
// beyond the 64-bit range as the nearest end of it. So "1.2" equals "1.2.0",
// "1.10" is higher than "1.9", and "1.2.3-1" is lower than "1.2.3".
int CompareVer(std::string_view a, std::string_view b);

// Whether version has the form of the package's and its artifacts'
// versions ("3.2.0", "2.0.1-17"): numbers of ASCII digits, joined by single
// "." or "-". Nothing else: no letter, blank, "/" or control character, and
// no "-" at either end.
bool IsPlainVersion(std::string_view version);

// The shared pattern of a version number inside other text: two, three or
// four decimal numbers joined by ".". Compiled on first use, read-only after.
// std::regex recurses once per character: search long texts with
// FirstVersion, which finds the same match in one linear scan.
const std::regex& versionPattern();

// The first match of versionPattern in text: the leftmost place where it
// matches, taking as many numbers there as it can (up to four).
// "nginx-1.18.0-1.el7.ngx.x86_64.rpm" gives "1.18.0", "1.2.3.4.5" gives
// "1.2.3.4"; text without a digit, ".", digit in a row gives nothing.
std::optional<std::string> FirstVersion(std::string_view text);

}  // namespace zelk::ops
