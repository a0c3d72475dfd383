#pragma once

#include <string>

#include "model/error.h"

namespace zelk::driver {

// "rm -rf" of a directory found on the host. A value from /etc/environment
// that is relative (then taken from the working directory), "/" or a system
// directory (an installation made with "/var/log" as its log directory), as
// written or where its links lead, would delete what is no part of the
// product, so it is refused with a warning. An empty path is run as given:
// rm removes nothing. With oneFileSystem, a file system mounted below the
// directory (an archive volume) is left as it is, and named.
Error RemoveTree(const std::string& path, bool oneFileSystem = false);

}  // namespace zelk::driver
