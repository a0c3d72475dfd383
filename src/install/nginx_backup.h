#pragma once

#include <string>

#include "model/error.h"

namespace zelk::install {

// Carries the certificate snippet of an old 1.3 layout across its upgrade,
// so that the new NGINX set-up keeps using the old certificate and key.

// Copies the snippet into dir under its own name. A symbolic link of that
// name in dir, which cp would write through, is the error "open <link>: too
// many levels of symbolic links"; nothing is copied then.
Error NginxBackupFiles(const std::string& dir);

// Copies the snippet from dir back over the one just written; a symbolic
// link in its place in dir is refused as above.
Error NginxRestoreFiles(const std::string& dir);

}  // namespace zelk::install
