#pragma once

#include <string>

#include "model/error.h"

namespace zelk::install {

// Removes the NGINX package, then /etc/nginx, then the nginx user's
// membership of group (not for "" or "root"). A failed package removal ends
// it at once. The result is the error of the last program that ran; the
// failures before it are in the log as warnings.
Error NginxRemove(const std::string& group);

// Deletes the self-signed certificate, the Diffie-Hellman parameters and
// the certificate's key. Only a failed key deletion is returned; missing
// files are no failure.
Error NginxCleanup();

}  // namespace zelk::install
