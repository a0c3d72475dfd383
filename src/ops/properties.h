#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "model/result.h"
#include "ops/file_below.h"
#include "ops/unique_fd.h"

namespace zelk::ops {

// The names and values of a file of "NAME=value" lines ("/etc/os-release",
// "/etc/environment", the keys file). Only ReadFile fills one.
class Properties {
  public:
    // The value stored for name; "" when the name is absent.
    std::string Get(std::string_view name) const;
    // The stored value when it is not empty, else the process environment
    // variable of the same name ("" when that is unset too).
    std::string GetVar(std::string_view name) const;

  private:
    friend Result<Properties> ReadFile(const std::string& path);
    friend Result<Properties> ReadFile(const FileBelow& file, std::size_t max_bytes);
    // Reads the lines of an open file; an open failure is logged and returned.
    static Result<Properties> Read(const Result<UniqueFd>& fd);
    // The same for the lines of a file read whole.
    static Result<Properties> Parse(const Result<std::string>& text);
    // Stores the name and value of one line, when it has them.
    void Add(std::string_view line);
    std::map<std::string, std::string, std::less<>> data_;
};

// Reads a properties file. Each line is split at its first "="; a line
// without one (blank, comment or any other text) is skipped, and there is no
// comment syntax: "#A=1" stores the name "#A", "export A=1" the name
// "export A". The name is trimmed of white space; the value is trimmed of
// white space and then of every leading and trailing double quote, so
// ` " a " ` gives " a ", "'x'" stays "'x'" and "A=b=c" gives A -> "b=c". A
// later line for the same name replaces the earlier value.
//
// Failing to open the file, or finding no regular file there (a directory,
// a FIFO, a device: see OpenForReading), is logged at error level and
// returned; a read failure after that just ends the reading, and what was
// read so far is returned without an error.
Result<Properties> ReadFile(const std::string& path);
// The same for a file in a directory the product user owns, read from that
// directory down without following a link (see FileBelow). It is read
// whole, up to max_bytes (ReadFileBelow): a larger file is refused as one
// that cannot be opened, and so is a read failure.
Result<Properties> ReadFile(const FileBelow& file, std::size_t max_bytes);

}  // namespace zelk::ops
