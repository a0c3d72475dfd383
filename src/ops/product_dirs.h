#pragma once

#include <sys/types.h>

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

// Why a directory that an installation recorded cannot be carried into the
// files an upgrade writes and the programs it runs: UnsafeDirReason's
// reasons, control characters, bytes that are not UTF-8 (systemd drops such
// a line), and the
// characters those read otherwise: a blank, quotes and "\" (unit files,
// NGINX, Java properties, /etc/environment), "$" and "%" (variables and
// specifiers of unit files and NGINX), ";" and "{" (they end an NGINX
// directive's word), ":" (a class path's separator) and "*", "?" and "["
// (a Java option list is split and expanded as a shell would). Anything
// else, "~", "," or a non-ASCII letter, means itself everywhere.
std::optional<std::string> InstalledDirReason(std::string_view canonical);

// Whether path is dir or lies inside it; both canonical and absolute.
bool IsWithin(std::string_view path, std::string_view dir);

// Where a path leads on the host.
struct Resolution {
    std::string path;  // absolute, every link of its existing part followed, the rest canonical
    // The first directory looked into on the way (the existing ancestors of
    // the path as written, as resolved, and the places of the links between)
    // that a user other than root can write: owned by another user, writable
    // by others, or writable by a group other than root's (but for the few
    // system directories that their distributions give a group to write,
    // such as Ubuntu's /var/log and its syslog group). "" when none.
    std::string userWritable;
    // The first directory looked into on the way that other users may not
    // search (no o+x), and its mode: the product's services, which run as
    // another user, could not reach what lies below it. "" when none.
    std::string closed;
    mode_t closedMode = 0;
};

// Follows every link of path's existing part, as the kernel would, a link
// whose target is missing included; a relative path is taken from the
// working directory. Fails when a link cannot be read, links nest too deep
// or a directory on the way cannot be examined.
Result<Resolution> ResolveDir(std::string_view path);

// ResolveDir's path; the canonical path when it cannot be resolved.
std::string ResolvedDir(const std::string& path);

// What the run does with a directory value, which decides its rules.
enum class DirUse {
    kNew,        // a new installation's: ProductDirReason, and reachable by the services
    kInstalled,  // an installation's that an upgrade acts on: InstalledDirReason
    kRemoved,    // one that remove deletes: UnsafeDirReason
};

// A directory value checked with one set of rules twice, as written (its
// canonical text) and as it resolves on the host, and refused as well when
// a user other than root could change where it leads before it is used.
struct DirVerdict {
    std::string canonical;
    std::string resolved;  // "" when the text alone was refused
    std::optional<std::string> reason;
};

// The reasons are those of the use's rules, "below <dir>, which a user
// other than root can write", "cannot be resolved: <error>", and for a new
// installation "below <dir> (mode 0700), which other users may not search,
// so the product's services could not reach it".
DirVerdict CheckDirValue(std::string_view value, DirUse use);

// " (resolves to "<resolved>")" for a message about the value, when it
// resolves elsewhere than its canonical text says; "" otherwise.
std::string ResolvesTo(const DirVerdict& verdict);

}  // namespace zelk::ops
