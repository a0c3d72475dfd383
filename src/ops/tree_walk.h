#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "model/error.h"
#include "ops/file_below.h"

namespace zelk::ops {

// Walks down a directory tree that the product user may change while root
// acts in it. Each directory is opened from the one above it by name, with
// O_NOFOLLOW | O_DIRECTORY, and listed and acted in through that descriptor:
// a directory swapped for a symbolic link once the walk has looked at it
// leads the walk nowhere else, and nothing outside the tree is ever listed.

// One entry met by the walk.
struct TreeEntry {
    // The open directory that holds the entry and its name there, through
    // which it is acted on; -1 and "" for the top of the walk.
    int parent = -1;
    std::string name;
    // Its path below the top ("" for the top), and the top joined with that,
    // which messages name.
    std::string relative;
    std::string path;
    // The entry itself, a link as a link.
    struct stat info {};
    // A directory's own descriptor, which the walk goes down from; -1 for
    // anything else.
    int fd = -1;
};

struct TreeVisitor {
    std::function<void(const TreeEntry& entry)> visit;
    // A path that could not be examined, opened or listed, with the failure
    // ("open <path>: permission denied"); nothing below it is visited. May
    // be empty.
    std::function<void(const std::string& path, const Error& error)> failed;
};

// Visits top and then everything below it, depth first: each directory
// before its entries, the entries of a directory in byte order of their
// names. The top is reached as FileBelow says and must be a directory;
// every entry below it is examined where it lies without following a link,
// and a link is visited as itself, never entered. An entry whose path does
// not fit PATH_MAX is a failure ("lstat <path>: file name too long"), as it
// was for the path-based walks, so that a tree nested without end cannot
// take the walk's memory and stack. Failures go to visitor.failed and the
// walk goes on.
void WalkTree(const FileBelow& top, const TreeVisitor& visitor);

// Removes an entry that is no directory by its name in the directory that
// holds it: a link goes, never what it points to.
Error RemoveEntry(const TreeEntry& entry);

// Clears bits of an entry's mode on the entry itself: a directory through the
// walk's descriptor, a regular file or FIFO opened by its name with
// O_NOFOLLOW (without blocking), then fchmod. A link is left alone, also one
// swapped in since the walk looked, and so are sockets, which cannot be
// opened, and devices, whose opening would reach their drivers. Failures are
// "open <path>: ...", "chmod <path>: ...".
Error ClearModeBits(const TreeEntry& entry, mode_t bits);

// For tests only: called with an entry's path once the walk has examined it
// and right before it is visited, so that a test can change the tree at that
// moment. An empty function (the default) stops it.
void SetWalkProbeForTests(std::function<void(const std::string& path)> probe);

}  // namespace zelk::ops
