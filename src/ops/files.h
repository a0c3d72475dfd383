#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "model/error.h"
#include "model/result.h"
#include "ops/unique_fd.h"

namespace zelk::ops {

// The most bytes a line may hold before its "\n" in ForEachLine, so that
// a line with its "\n" fits in 64 KiB.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024 - 1;

// Whether anything is at path, following a final link; false also when the
// path cannot be examined (a directory on the way without search permission).
bool PathExists(const std::string& path);

// Whether anything is at path itself, without following a final link: a
// symbolic link counts, even one whose target is missing.
bool PathExistsNoFollow(const std::string& path);

// Whether the two paths name one file (the same path, or links to it).
// False when either cannot be reached.
bool SameFile(const std::string& a, const std::string& b);

// A file named by a directory the run was given, its root (/etc/zelk, an
// installation, backup, data or log directory, the package's tools), and its
// path below that root. Those directories are the product user's to write
// while root acts in them, so every reader, writer and copy of such a file
// walks down from the root one name at a time, each directory opened from the
// one before with O_NOFOLLOW | O_DIRECTORY, and never follows the last name
// either. A symbolic link on the way is the error "open <link>: too many
// levels of symbolic links"; other failures name the whole path. The root
// itself is opened as named, a link included; an empty root is the working
// directory.
struct FileBelow {
    std::string root;
    std::string relative;

    // The path that log lines and error texts name: root joined with relative.
    std::string path() const;
};

// The one opener of files below a root (see FileBelow): walks down to the
// last name's directory and opens that name with flags | O_NOFOLLOW |
// O_CLOEXEC (mode for O_CREAT). A link at the last name is "open <path>: too
// many levels of symbolic links", with O_PATH as well.
Result<UniqueFd> OpenBelow(const FileBelow& file, int flags, mode_t mode = 0);

// OpenForReading for a file below a root: opened without blocking and taken
// only when it is a regular file ("read <path>: is a directory", "read
// <path>: not a regular file"); a link there is never followed.
Result<UniqueFd> OpenBelowForReading(const FileBelow& file);

// The bound of a reader that reads a file whatever its size: for files only
// root can write.
inline constexpr std::size_t kAnySize = std::numeric_limits<std::size_t>::max();

// Reads a whole file below a root (see OpenBelowForReading), up to
// max_bytes: the product user can make a file there of any size, so each
// reader bounds it by what its document holds. The read itself stops after
// max_bytes + 1 bytes, whatever the file grows to meanwhile, and a file that
// held more is refused as unreadable: "read <path>: larger than 64 KiB".
Result<std::string> ReadFileBelow(const FileBelow& file, std::size_t max_bytes);

// Replaces the file below a root whole with content, so that a failure at any
// point (a full disk, a power cut) leaves either the old file or the new one.
// The bytes go to a temporary file of a random name, made with O_EXCL in the
// same directory and given its mode and owner before any byte is written;
// it is synced and then renamed onto the name inside that directory. An
// existing regular file's mode and owner are kept; a new file gets mode less
// the file-creation mask. Whatever else is at the name (a symbolic link, a
// FIFO) is replaced as a name and never written through; a directory there
// is "open <path>: is a directory". Returns the failure ("write <path>: no
// space left on device", ...); the file is then as it was and the temporary
// file gone.
Error ReplaceFileBelow(const FileBelow& file, std::string_view content, mode_t mode = 0666);

// What a copy keeps and may replace.
struct CopyOptions {
    // The copy gets the source's mode and owner, whatever is at the
    // destination; otherwise an existing regular destination keeps its own
    // and a new one gets 0666 less the file-creation mask.
    bool keep_mode_and_owner = false;
    // Nothing at the destination's name is ever replaced: "open <dst>: file
    // exists".
    bool new_only = false;
    // A source that is not there is no failure: the result is false.
    bool missing_is_fine = false;
};

// The one copy of a file. The source is opened below its root (see
// FileBelow) without blocking and must be a regular file; the copy is made
// as ReplaceFileBelow makes its file: streamed through a fixed buffer into a
// temporary file beside the destination, synced and renamed onto the
// destination's name, so the destination holds either what it held or the
// whole copy. A link at the destination's name is replaced as a name, one on
// the way there is the copy's error. Logs nothing. True when copied; false
// when the source is missing and options.missing_is_fine; otherwise the error
// "<call> <path>: <reason>" ("open <src>: no such file or directory", "read
// <src>: not a regular file", "write <dst>: no space left on device", ...).
Result<bool> CopyBelow(const FileBelow& source, const FileBelow& destination, CopyOptions options = {});

// CopyBelow with the copy's log lines: "Copy <src>" and "  To <dst>" at info
// level first, then a failure at error level:
//   "Unable to access file: <src>. Error: open <src>: <reason>"
//   "Unable to create file: <dst>. Error: open <dst>: <reason>"
//   "Unable to copy <src> to <dst>. Error: write <dst>: <reason>" (or read)
// A source that is no regular file or is reached through a link is passed
// over with one warning and no other line, "Not copying <src>. Error: ...";
// a missing source with options.missing_is_fine logs nothing. Returns what
// CopyBelow returns.
Result<bool> CopyFile(const FileBelow& source, const FileBelow& destination, CopyOptions options = {});

// Hands each line of the file (see OpenForReading) to visit, in order, until
// visit returns false. Lines end at "\n", one "\r" before it is dropped, and
// the last line counts without "\n" too. Logs nothing; returns the error
// when the file cannot be opened or read, or when a line holds more than
// kMaxLineBytes bytes ("read <path>: line too long"), the lines before it
// having been visited.
Error ForEachLine(const std::string& path, const std::function<bool(const std::string& line)>& visit);

// Whether two lines are the same, trailing blanks, tabs and carriage
// returns of both aside.
bool SameLine(std::string_view a, std::string_view b);

// How CheckLineInFile matches a line: kContains is a substring test ("A=1"
// is found in "#A=1" and "A=12"; "" is found in any file with at least one
// line); kEquals wants the whole line (SameLine: "A=1" is found in "A=1 \r"
// only).
enum class LineMatch { kContains, kEquals };

// Whether some line of the file (read as ForEachLine reads it) matches
// text. Reading stops at the first match, so only a failure before it counts.
Result<bool> CheckLineInFile(const std::string& path, const std::string& text, LineMatch match = LineMatch::kContains);

// Appends line and "\n" to an existing file; a missing file is an error and
// is not created. When the file is not empty and does not end in "\n", a
// "\n" is written first, so the last line already there stays whole. Logs
// nothing; returns the open or write failure.
Error WriteLineInFile(const std::string& path, const std::string& line);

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

// Runs "rm", "-f", path; on failure logs rm's output at error level and
// returns the error. A missing file is not a failure.
Error RemoveFile(const std::string& path);

// Renames the directory tree old_path to new_path in place, never over
// anything already at new_path: "rename <old> <new>: <reason>" on failure.
Error RenameDir(const std::string& old_path, const std::string& new_path);

// dir and name joined with one "/", without doubled, "." or trailing "/"
// ("/opt/zelk/" and "etc" give "/opt/zelk/etc"); an empty dir gives name.
std::string JoinPath(const std::string& dir, const std::string& name);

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

// Writes content to path, creating the file with mode (less the process's
// file-creation mask) or truncating an existing one, which keeps its mode:
// for files in directories only root can write (/etc, the unit directory).
// A symbolic link at path is not written through: a link left there must
// not send the write elsewhere. Returns the open, write or close failure
// ("open <path>: too many levels of symbolic links", ...).
Error WriteWholeFile(const std::string& path, std::string_view content, mode_t mode);

// ReplaceFileBelow of the file at path, taking its directory as the root:
// for a file of a directory only root can write (/etc/environment). A
// symbolic link at path, root's own there, keeps naming the file: its target
// is replaced.
Error ReplaceFileAtomically(const std::string& path, std::string_view content, mode_t mode = 0666);

// Adds lines, each with "\n", to the end of an existing file through
// ReplaceFileAtomically, so the file holds either none or all of them. A
// missing file is an error ("open <path>: ...") and is not created. When
// the file does not end in "\n", one is put before the first line.
Error AppendLinesAtomically(const std::string& path, const std::vector<std::string>& lines);

}  // namespace zelk::ops
