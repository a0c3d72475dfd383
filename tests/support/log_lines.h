#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::test {

// Console or log file text with its time stamps replaced, so that whole
// lines, padding included, can be compared: "[2021-03-04 10:11:12]" of the
// product's lines becomes "[time]", time="..." of the starting layout
// time="time".
std::string MaskLogTimes(std::string_view text);

// Console text without what the spinner drew: its frames and the blanks that
// clear them, each written between two carriage returns.
std::string StripSpinner(std::string_view text);

// The lines of a run log as "LEVEL message": time stamp and padding dropped,
// the seconds of timing lines as N. Lines of a message that spans several
// keep their text only.
std::vector<std::string> LogEntries(std::string_view log);

// The parts' lines one after another, for expected logs built of blocks.
std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts);

}  // namespace zelk::test
