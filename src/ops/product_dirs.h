#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/result.h"

namespace zelk::ops {

// The canonical form of a directory value, worked out on the text alone:
// repeated and trailing "/" dropped, "." and ".." resolved ("/opt//zelk/"
// and "/opt/x/../zelk" give "/opt/zelk"). A relative value stays relative;
// "" stays "".
std::string CanonicalDir(std::string_view path);

// Why a canonical directory must never be handed to the product (owned,
// opened or closed to others) nor deleted whole: "not an absolute path",
// "the root directory", or "a system directory" for one of the standard
// directories of the file system hierarchy (/usr, /var/lib, /etc, ...) or a
// directory that holds one. Nothing when the directory is fit.
std::optional<std::string> UnsafeDirReason(std::string_view canonical);

// Why a canonical directory cannot be the product's installation, data or
// log directory: UnsafeDirReason's reasons, and a character that a unit
// file, an NGINX directive or /etc/environment would not carry unquoted
// (anything but ASCII letters, digits and "/._-+@").
std::optional<std::string> ProductDirReason(std::string_view canonical);

// Whether path is dir or lies inside it; both canonical and absolute.
bool IsWithin(std::string_view path, std::string_view dir);

// Where a path leads on the host.
struct Resolution {
    std::string path;  // absolute, every link of its existing part followed, the rest canonical
    // The first directory looked into on the way (the existing ancestors of
    // the path as written, as resolved, and the places of the links between)
    // that a user other than root can write: owned by another user, writable
    // by others, or writable by a group other than root's (but for a system
    // directory's own group, as Ubuntu's /var/log has). "" when none.
    std::string userWritable;
};

// Follows every link of path's existing part, as the kernel would, a link
// whose target is missing included; a relative path is taken from the
// working directory. Fails when a link cannot be read, links nest too deep
// or a directory on the way cannot be examined.
Result<Resolution> ResolveDir(std::string_view path);

// ResolveDir's path; the canonical path when it cannot be resolved.
std::string ResolvedDir(const std::string& path);

// A directory value checked with one set of rules twice, as written (its
// canonical text) and as it resolves on the host, and refused as well when
// a user other than root could change where it leads before it is used.
struct DirVerdict {
    std::string canonical;
    std::string resolved;  // "" when the text alone was refused
    std::optional<std::string> reason;
};

// product: the rules of ProductDirReason, else those of UnsafeDirReason.
// The reasons are theirs, "below <dir>, which a user other than root can
// write", or "cannot be resolved: <error>".
DirVerdict CheckDirValue(std::string_view value, bool product);

// " (resolves to "<resolved>")" for a message about the value, when it
// resolves elsewhere than its canonical text says; "" otherwise.
std::string ResolvesTo(const DirVerdict& verdict);

}  // namespace zelk::ops
