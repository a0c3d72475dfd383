#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/result.h"
#include "ops/fd_io.h"
#include "ops/unique_fd.h"

namespace zelk::ops {

// Files and directories named by their path.

// Whether anything is at path, following a final link; false also when the
// path cannot be examined (a directory on the way without search permission).
bool PathExists(const std::string& path);

// Whether anything is at path itself, without following a final link: a
// symbolic link counts, even one whose target is missing.
bool PathExistsNoFollow(const std::string& path);

// Whether path itself is a directory, not a link to one.
bool IsDirectoryNoFollow(const std::string& path);

// Whether the two paths name one file (the same path, or links to it).
// False when either cannot be reached.
bool SameFile(const std::string& a, const std::string& b);

// The inode number of the entry at path itself (a final link not
// followed), in decimal; "" when it cannot be examined. A rename keeps it,
// so a directory renamed and renamed back shows the same one.
std::string EntryInode(const std::string& path);

// Opens a file that is read as a document (configuration, record, settings,
// the host's own files). It is opened without blocking, so that a FIFO or a
// device put in its place cannot hold the run, and it is taken only when it
// is, once open, a regular file (a link to one included): "open <path>:
// <reason>", "read <path>: is a directory", "read <path>: not a regular
// file". Every document reader opens its file here, or, in a directory the
// product user owns, with OpenBelowForReading.
Result<UniqueFd> OpenForReading(const std::string& path);

// Reads a whole file (see OpenForReading), up to max_bytes as ReadFileBelow
// does; fails with "open <path>: <reason>" or "read <path>: <reason>".
Result<std::string> ReadWholeFile(const std::string& path, std::size_t max_bytes = kAnySize);

// The names of a directory's entries ("." and ".." left out), in byte
// order; "open <dir>: <reason>" when it cannot be listed.
Result<std::vector<std::string>> ReadDirNames(const std::string& dir);

// Renames the directory tree old_path to new_path in place, never over
// anything already at new_path: "rename <old> <new>: <reason>" on failure.
Error RenameDir(const std::string& old_path, const std::string& new_path);

// dir and name joined with one "/", without doubled, "." or trailing "/"
// ("/opt/zelk/" and "etc" give "/opt/zelk/etc"); an empty dir gives name.
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace zelk::ops
