#pragma once

#include <string>

#include "model/error.h"

namespace zelk::install {

// Carries the certificate snippet of an old 1.3 layout across its upgrade,
// so that the new NGINX set-up keeps using the old certificate and key.

// Copies the snippet into dir under its own name.
Error NginxBackupFiles(const std::string& dir);

// Copies the snippet from dir back over the one just written.
Error NginxRestoreFiles(const std::string& dir);

}  // namespace zelk::install
