#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "model/error.h"
#include "model/result.h"
#include "ops/unique_fd.h"

namespace zelk::ops {

// Files reached by walking down from a directory, and the one way the
// installer puts a file in place: a whole temporary copy renamed onto the
// name, so that a crash or a full disk never leaves a torn file there.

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

// Reads a whole file below a root (see OpenBelowForReading), up to
// max_bytes: the product user can make a file there of any size, so each
// reader bounds it by what its document holds. The read itself stops after
// max_bytes + 1 bytes, whatever the file grows to meanwhile, and a file that
// held more is refused as unreadable: "read <path>: larger than <max_bytes>"
// (see ReadUpTo).
Result<std::string> ReadFileBelow(const FileBelow& file, std::size_t max_bytes);

// Replaces the file below a root whole with content, its directory reached
// by walking down from the root (see FileBelow), so that a failure at any
// point (a full disk, a power cut) leaves either the old file or the new one.
// The bytes go to a temporary file of a random name, made with O_EXCL in the
// same directory and given its mode and owner before any byte is written;
// it is synced and then renamed onto the name inside that directory. An
// existing regular file's mode and owner are kept; a new file gets mode less
// the file-creation mask. Whatever else is at the name (a symbolic link, a
// FIFO) is replaced as a name and never written through; a directory there
// is "open <path>: is a directory". Returns the failure ("write <path>: no
// space left on device", ...); the file is then as it was and the temporary
// file gone. A run killed meanwhile leaves the file as it was too, and at
// most the temporary file beside it, with the new file's mode and owner.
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
// whole copy. Only the source's data is copied and its holes are kept (the
// product user can make a file of terabytes that takes no disk), so the copy
// takes no more disk than its source. A link at the destination's name is replaced as a name, one on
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

// What ReplaceFileAtPath does with a symbolic link at its path.
enum class LinkAtPath {
    // The link is followed where only root can write: the directory that
    // holds it and the one of the file it leads to are root's and writable
    // by neither group nor others, and so is each directory that holds a
    // further link on the way. Only root can have made such a link (an
    // administrator's, or a configuration tool's), and no one else can send
    // the write elsewhere. Any other link is the write's error, "open <path>:
    // too many levels of symbolic links", and stays as it is.
    kFollowWhereOnlyRootWrites,
    // The link is followed wherever it leads: for a file the administrator
    // may have moved and linked (/etc/environment, nginx.conf).
    kFollow,
};

// The mode ReplaceFileAtPath gives the file it puts in place.
enum class SetMode {
    // A new file gets the mode less the file-creation mask; an existing
    // regular file keeps its own.
    kOnlyIfNew,
    // The file gets the mode as given, whatever the file it replaces had and
    // whatever the mask: for a file only root may read, also when an earlier
    // run or an administrator left it open to others.
    kAlways,
};

// Replaces the file at path whole with content, as ReplaceFileBelow does, but
// with path's directory opened as named rather than walked down to: for a
// file of a directory only root can write (/etc/environment, the unit
// directory, /etc/nginx, /etc/rabbitmq). An existing regular file keeps its
// owner, and its mode as set_mode says. A symbolic link at path, and any link
// it leads to, is followed as link says and names the file whose content is
// replaced; the links stay.
Error ReplaceFileAtPath(const std::string& path, std::string_view content, mode_t mode = 0666,
                        LinkAtPath link = LinkAtPath::kFollowWhereOnlyRootWrites,
                        SetMode set_mode = SetMode::kOnlyIfNew);

}  // namespace zelk::ops
