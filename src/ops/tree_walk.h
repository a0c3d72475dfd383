#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "model/error.h"
#include "ops/file_below.h"

namespace zelk::ops {

class EntryDescriptors;

// Walks down a directory tree that the product user may change while root
// acts in it. Each directory is opened from the one above it by name, with
// O_NOFOLLOW | O_DIRECTORY, and listed and acted in through that descriptor:
// a directory swapped for a symbolic link once the walk has looked at it
// leads the walk nowhere else, and nothing outside the tree is ever listed.
// The walk goes to any depth in time linear in the entries and the depth:
// it holds the top and at most 16 directories below it open, and a bounded
// part of each open directory's listing, and builds a path only when one is
// asked for. The O_PATH descriptors of entries that a visitor asks for
// (OpenPath), at most 64, are all closed before it opens a directory.

// One entry met by the walk. It holds only while visit runs.
struct TreeEntry {
    // The open directory that holds the entry and its name there, through
    // which it is acted on; -1 and "" for the top of the walk.
    int parent = -1;
    std::string name;
    // The entry's type (the S_IFMT bits of a mode), as the directory's
    // listing gives it; where the listing does not, from a look at the
    // entry itself, a link as a link. It may be out of date by the time the
    // visitor acts.
    mode_t type = 0;
    // A directory's own descriptor, which the walk goes down from, and its
    // mode as read through it when the walk opened it; -1 and 0 for anything
    // else.
    int fd = -1;
    mode_t mode = 0;
    // The top's path, and the path below it of the directory that holds the
    // entry ("" for the top and the entries right below it).
    std::string_view top;
    std::string_view directory;
    // The walk's, for OpenPath.
    EntryDescriptors* descriptors = nullptr;

    // Its path below the top ("" for the top).
    std::string Relative() const;
    // The top joined with that, which messages name. One that would not fit
    // PATH_MAX is shortened to the top, "/..." and as much of its end as
    // fits, from a "/" on.
    std::string path() const;

    // An O_PATH | O_NOFOLLOW descriptor of the entry, opened by its name in
    // parent; -1 on failure (errno). It holds while visit runs, and the walk
    // closes it later, with a few dozen others at once: one close each would
    // be a quarter of the system calls of a walk that changes modes.
    int OpenPath() const;
};

struct TreeVisitor {
    std::function<void(const TreeEntry& entry)> visit;
    // A path that could not be examined, opened or listed, with the failure
    // ("open <path>: permission denied"); nothing below it is visited. May
    // be empty. A failure before the top is visited is the top's own.
    std::function<void(const std::string& path, const Error& error)> failed;
    // The entries of each directory in byte order of their names, otherwise
    // in the order the directory lists them. A large directory is then read
    // again for each next few thousand names.
    bool name_order = false;
};

// Visits top and then everything below it, depth first: each directory
// before its entries. The top is reached as FileBelow says and must be a
// directory; every entry below it is acted on where it lies, and a link is
// visited as itself, never entered. A directory the walk closed to hold few
// descriptors is opened again as ".." of the one below it, or else by its
// names from the top, and only when it is the directory it was: one moved
// meanwhile is a failure ("open <path>: moved during the walk") and its
// entries not visited yet are left. Failures go to visitor.failed and the
// walk goes on.
void WalkTree(const FileBelow& top, const TreeVisitor& visitor);

// Removes an entry that is no directory by its name in the directory that
// holds it: a link goes, never what it points to.
Error RemoveEntry(const TreeEntry& entry);

// Clears bits of an entry's mode on the entry itself, without opening it for
// reading or writing: a directory through the walk's descriptor, from the
// mode read through it, anything else through an O_PATH | O_NOFOLLOW
// descriptor of its name (OpenPath), whose mode is read and set on the very
// file that descriptor holds. A lease, a FIFO or a device is so neither
// waited on nor opened, and sockets and devices lose the bits as the rest
// does. A link is left alone, also one swapped in since the walk looked.
// Failures are "open <path>: ...", "chmod <path>: ...".
Error ClearModeBits(const TreeEntry& entry, mode_t bits);

// For tests only: called with an entry's path once the walk has examined it
// and right before it is visited, so that a test can change the tree at that
// moment. An empty function (the default) stops it.
void SetWalkProbeForTests(std::function<void(const std::string& path)> probe);

}  // namespace zelk::ops
