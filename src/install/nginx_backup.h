#pragma once

#include <string>

#include "model/error.h"

namespace zelk::install {

// Carries the certificate snippet of an old 1.3 layout across its upgrade,
// so that the new NGINX set-up keeps using the old certificate and key.

// Both copies (ops::CopyBelow) log a failure's text at warning level and
// return it.

// Copies the snippet into dir under its own name. Whatever has that name in
// dir, a symbolic link included, is replaced by the copy, never written
// through.
Error NginxBackupFiles(const std::string& dir);

// Whether dir holds a copy of the snippet (a link of its name counts).
bool HoldsNginxBackupFiles(const std::string& dir);

// Copies the snippet from dir back over the one just written; a symbolic
// link in its place in dir is refused ("open <link>: too many levels of
// symbolic links").
Error NginxRestoreFiles(const std::string& dir);

}  // namespace zelk::install
