#pragma once

#include <string>

#include "model/error.h"

namespace zelk::install {

// Puts the platform's web front onto the host: installs the shipped NGINX
// package, makes the self-signed certificate and the Diffie-Hellman
// parameters when missing, writes the TLS snippets, the AMQPS stream server
// and the site file for home, includes the stream server in the main
// configuration once, and adds the nginx user to group. Stops at the first
// failing step and returns its error; what was done before stays. Starts,
// reloads and tests nothing.
Error Nginx(const std::string& home, const std::string& group, bool http, bool amqp);

// Makes the self-signed certificate (common name cn, private key at key)
// unless the certificate exists, then the Diffie-Hellman parameters unless
// they exist. The key file is not looked at.
Error nginxCreateSelfSignedSSLCert(const std::string& cn, const std::string& key);

// Writes the site file for the portal and schema directories of home.
Error writeNginxConfig(const std::string& home, bool http, bool amqp);

}  // namespace zelk::install
