#pragma once

#include <string>

#include "model/error.h"
#include "model/result.h"

namespace zelk::install {

// Upgrades the NGINX package from the shipped file when needUpgradeNginx
// says so, and nothing else of the host: "yum upgrade -y <rpm>" on the Red
// Hat family, "apt-get install -y <deb>" elsewhere, which also installs the
// package when it is missing. True after an upgrade, false when none was
// needed; the package tool's error when it failed.
Result<bool> UpgradeNginx();

// Whether the installed NGINX, as the package listing shows it, is older
// than the shipped one; true also when no version is found. Logs the check
// and its outcome at info level.
bool needUpgradeNginx();

// Rewrites the site file for home, keeping the plain HTTP and AMQP choices
// that the current site file shows.
Error NginxUpdateConfig(const std::string& home);

// True unless the site file holds the redirect to HTTPS (also when it is
// missing or cannot be read).
bool isHTTPEnabled();

// True only when the site file holds the "/amqp" location.
bool IsAMQPEnabled();

}  // namespace zelk::install
