#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/error.h"

namespace zelk::ops {

// The product's lines of a file of environment lines (/etc/environment):
// "NRVL_HOME=<home>" and the like, added at install and taken out at removal.
// Each reads the file once, its lines as ForEachLine splits them, and puts
// the new text in place with ReplaceFileAtPath, so the file keeps its
// owner and mode and a write cut short (a full /etc) leaves it as it was.
// Neither logs; the file is never created.

// Adds each of lines that the file does not hold yet, all in one replacement
// of the file. Only a whole line counts, trailing blanks, tabs and carriage
// returns aside: "NRVL_HOME=/opt/zelk2" or a commented-out
// "#NRVL_HOME=/opt/zelk" does not keep "NRVL_HOME=/opt/zelk" out. Returns the
// open, read or write failure.
Error AddEnvironmentLines(const std::string& path, const std::vector<std::string>& lines);

// Reads the whole file as AddEnvironmentLines and RemoveEnvironmentLines
// read it, and returns the open or
// read failure (a line of more than kMaxLineBytes bytes included): a run
// that will add or take out lines asks first, before anything changes.
Error ReadEnvironmentFile(const std::string& path);

// Whether line is one of the product's: it begins with "NRVL_", "ZELK" or
// "NORVALIS_LOCAL_REPOSITORY", compared as written (an indented or
// commented-out line is not).
bool IsProductEnvironmentLine(std::string_view line);

// Rewrites the file without the lines for which drop is true. Kept lines,
// empty ones included, are written back each with one "\n" ("\r\n" becomes
// "\n"). Returns the open, read or write failure; a file that cannot be read
// whole (a line of more than kMaxLineBytes bytes included) is left as it was.
Error RemoveEnvironmentLines(const std::string& path, const std::function<bool(std::string_view line)>& drop);

}  // namespace zelk::ops
