#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/error.h"
#include "model/result.h"
#include "ops/unique_fd.h"

namespace zelk::ops {

// The most bytes a line may hold before its "\n" in CheckLineInFile, so that
// a line with its "\n" fits in 64 KiB.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024 - 1;

// Copies source to destination through a fixed buffer, logging "Copy <src>"
// and "  To <dst>" at info level first. A new destination gets mode 0666 less
// the file-creation mask; an existing one is truncated and keeps its mode
// and owner. A symbolic link at the destination is not written through (the
// create failure "open <dst>: too many levels of symbolic links"). Nothing
// of the source's mode, owner or times is carried over. A destination that
// is the source itself (the same path, or a link to the same file) is left
// as it is.
//
// Failures only reach the log (error level), never the caller:
//   "Unable to access file: <src>. Error: open <src>: <reason>"
//   "Unable to create file: <dst>. Error: open <dst>: <reason>"
//   "Unable to copy <src> to <dst>. Error: read <src>: <reason>" (or write)
// After a failed copy the destination holds what was written before it.
void CopyFile(const std::string& source, const std::string& destination);

// CopyFile for a source in a tree that others may write to: the source is
// root joined with relative, and it is copied only when it is a regular file
// reached without following a symbolic link anywhere below root (root itself
// may be one), so that a link planted in the tree cannot have a file from
// elsewhere copied. Anything else there (a link at the path or on the way to
// it, a directory, a pipe) is passed over with one warning and no other line,
//   "Not copying <src>. Error: open <link>: too many levels of symbolic links"
//   "Not copying <src>. Error: open <src>: not a regular file"
// and false is returned; otherwise the lines and failures are CopyFile's and
// true is returned.
bool CopyFileBelow(const std::string& root, const std::string& relative, const std::string& destination);

// CopyFileBelow without log lines: the source's refusal, open, read or
// write failure is returned; destination as in CopyFile.
Error CopyRegularFile(const std::string& root, const std::string& relative, const std::string& destination);

// Whether anything is at path, following a final link; false also when the
// path cannot be examined (a directory on the way without search permission).
bool PathExists(const std::string& path);

// Whether anything is at path itself, without following a final link: a
// symbolic link counts, even one whose target is missing.
bool PathExistsNoFollow(const std::string& path);

// Whether the two paths name one file (the same path, or links to it).
// False when either cannot be reached.
bool SameFile(const std::string& a, const std::string& b);

// Copies the regular file source, not followed if it is a link, to
// destination, which must not exist (nothing is ever written over), with
// source's mode and owner, synced to disk before it returns. Logs nothing;
// returns "<call> <path>: <reason>" ("open <dst>: file exists", "open
// <src>: too many levels of symbolic links", "copy <src>: not a regular
// file", ...). A copy that fails after destination was made is deleted.
Error CopyToNewFile(const std::string& source, const std::string& destination);

// How CheckLineInFile matches a line: kContains is a substring test ("A=1"
// is found in "#A=1" and "A=12"; "" is found in any file with at least one
// line); kEquals wants the whole line, trailing blanks, tabs and carriage
// returns of both aside ("A=1" is found in "A=1 \r" only).
enum class LineMatch { kContains, kEquals };

// Whether some line of the file (see OpenForReading) matches text. Lines
// end at "\n", one "\r" before it is dropped, and the last line counts
// without "\n" too. Reading stops at the first match. Logs nothing; returns
// the error when the file cannot be opened or read, or when a line before
// the first match holds more than kMaxLineBytes bytes ("read <path>: line
// too long").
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
// file". Every document reader opens its file here.
Result<UniqueFd> OpenForReading(const std::string& path);

// Reads a whole file (see OpenForReading); fails with "open <path>:
// <reason>" or "read <path>: <reason>".
Result<std::string> ReadWholeFile(const std::string& path);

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

// Appends what remains of the open file fd to out; returns 0 or the errno of
// the failed read, with out holding what was read before it.
int ReadAll(int fd, std::string& out);

// Writes all of data to the open file fd; returns 0 or the errno of the
// failed write.
int WriteAll(int fd, std::string_view data);

// Writes content to path, creating the file with mode (less the process's
// file-creation mask) or truncating an existing one, which keeps its mode.
// A symbolic link at path is not written through: a tree unpacked from an
// archive must not send the write elsewhere. Returns the open, write or
// close failure ("open <path>: too many levels of symbolic links", ...).
Error WriteWholeFile(const std::string& path, std::string_view content, mode_t mode);

// For a program that follows a symbolic link where it writes or reads (cp),
// run on a path in a tree others may write to: the error such a write
// would give, "open <path>: too many levels of symbolic links", when a link
// is at path; no error otherwise (a missing path included).
Error CheckNotALink(const std::string& path);

// Replaces the file at path whole with content, so that a failure at any
// point (a full disk, a power cut) leaves either the old file or the new one:
// the content goes to "<path>.tmp" beside it (anything of that name is
// removed first), is flushed to the disk and renamed over the file, which
// keeps an existing file's mode and owner; a new file gets mode less the
// file-creation mask. A symbolic link at path is kept and its target
// replaced. Returns the failure ("write <path>.tmp: <reason>", "rename ...");
// the file is then as it was and the temporary file gone.
Error ReplaceFileAtomically(const std::string& path, std::string_view content, mode_t mode = 0666);

// Adds lines, each with "\n", to the end of an existing file through
// ReplaceFileAtomically, so the file holds either none or all of them. A
// missing file is an error ("open <path>: ...") and is not created. When
// the file does not end in "\n", one is put before the first line.
Error AppendLinesAtomically(const std::string& path, const std::vector<std::string>& lines);

}  // namespace zelk::ops
