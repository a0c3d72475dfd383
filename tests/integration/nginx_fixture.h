// What the NGINX package leaves on a host before the installer's own NGINX
// step: /etc/nginx with a main configuration that loads the stream module
// and includes conf.d/*.conf, and the package's default site. The same files
// the sandbox's stand-in package manager lays down.
#pragma once

#include <filesystem>
#include <string>

#include "support/sandbox.h"
#include "support/spawn.h"

namespace zelk::install {

inline const std::string kPackageMainConf =
    test::Slurp(test::SourceDir() / "tests/sandbox/fixtures/packages/nginx/nginx.conf");

inline const std::string kPackageDefaultSite =
    test::Slurp(test::SourceDir() / "tests/sandbox/fixtures/packages/nginx/conf.d/default.conf");

// Replaces whatever the sandbox's copy of the host's /etc holds of NGINX and
// of an earlier certificate with a freshly installed package's files.
inline void LayDownNginxPackage() {
    namespace fs = std::filesystem;
    fs::remove_all("/etc/nginx");
    for (const char* path : {"/etc/ssl/certs/nrvl-zelk-self-signed.crt", "/etc/ssl/certs/dhparam.pem",
                             "/etc/ssl/private/nrvl-zelk-self-signed.key"}) {
        fs::remove(path);
    }
    test::Spit("/etc/nginx/nginx.conf", kPackageMainConf);
    test::Spit("/etc/nginx/conf.d/default.conf", kPackageDefaultSite);
}

}  // namespace zelk::install
