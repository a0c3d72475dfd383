#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/error.h"
#include "model/result.h"

namespace zelk::ops {

// Files of lines that the installer reads and adds to (/etc/environment,
// nginx.conf).

// The most bytes a line may hold before its "\n" in ForEachLine, so that
// a line with its "\n" fits in 64 KiB.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024 - 1;

// Hands each line of the file (see OpenForReading) to visit, in order, until
// visit returns false. Lines end at "\n", one "\r" before it is dropped, and
// the last line counts without "\n" too. Logs nothing; returns the error
// when the file cannot be opened or read, or when a line holds more than
// kMaxLineBytes bytes ("read <path>: line too long"), the lines before it
// having been visited.
Error ForEachLine(const std::string& path, const std::function<bool(const std::string& line)>& visit);

// ForEachLine over text, the content of the file at path already read.
Error ForEachLineIn(std::string_view text, const std::string& path,
                    const std::function<bool(const std::string& line)>& visit);

// Whether two lines are the same, trailing blanks, tabs and carriage
// returns of both aside.
bool SameLine(std::string_view a, std::string_view b);

// Whether some line of the file (read as ForEachLine reads it) holds text:
// a substring test ("A=1" is found in "#A=1" and "A=12"; "" is found in any
// file with at least one line). Reading stops at the first match, so only a
// failure before it counts.
Result<bool> CheckLineInFile(const std::string& path, const std::string& text);

// text with lines added at its end, each with "\n"; when text does not end
// in "\n", one is put before the first line, so its last line stays whole.
std::string WithLinesAppended(std::string text, const std::vector<std::string>& lines);

// Adds lines (see WithLinesAppended) to an existing file through
// ReplaceFileAtPath, so the file holds either none or all of them and
// keeps its mode and owner; a link at path keeps naming the file. A missing
// file is an error ("open <path>: ...") and is not created.
Error AppendLinesAtomically(const std::string& path, const std::vector<std::string>& lines);

}  // namespace zelk::ops
