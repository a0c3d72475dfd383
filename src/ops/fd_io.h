#pragma once

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "model/error.h"
#include "model/result.h"

namespace zelk::ops {

// The bound of a reader that reads a file whatever its size: for files only
// root can write.
inline constexpr std::size_t kAnySize = std::numeric_limits<std::size_t>::max();

// Reads up to size bytes of the open file fd into buffer, reading again when
// a signal interrupts it and waiting for input when fd is non-blocking and
// has none yet (a standard input left so by another program); returns what
// read returns (-1 with errno set): 0 only at the end of the input.
ssize_t ReadSome(int fd, void* buffer, std::size_t size);

// Appends what remains of the open file fd to out, but no more than
// max_bytes + 1 bytes, so that the caller can tell a file that holds more
// than max_bytes without reading it all; returns 0 or the errno of the
// failed read, with out holding what was read before it.
int ReadAll(int fd, std::string& out, std::size_t max_bytes = kAnySize);

// Writes all of data to the open file fd; returns 0 or the errno of the
// failed write.
int WriteAll(int fd, std::string_view data);

// Takes the open file fd, named path in the errors, only when it is a
// regular file, as every document must be: "read <path>: is a directory",
// "read <path>: not a regular file".
Error RegularFileOnly(int fd, const std::string& path);

// The rest of the open file fd, named path in the errors, up to max_bytes:
// "read <path>: <reason>", or for a file that holds more "read <path>:
// larger than <max_bytes>", the bound given as "4 KiB", "1 MiB" or "4095
// bytes". No more than one byte past the bound is read.
Result<std::string> ReadUpTo(int fd, const std::string& path, std::size_t max_bytes);

}  // namespace zelk::ops
