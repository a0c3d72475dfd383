#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// The absolute path with every link of its existing part resolved, and the
// rest made canonical; the canonical path when it cannot be resolved.
std::string ResolvedDir(const std::string& path);

}  // namespace zelk::ops
