// What the NGINX package leaves on a host before the installer's own NGINX
// step: /etc/nginx with a main configuration that loads the stream module
// and includes conf.d/*.conf, and the package's default site. Shared by the
// tests that run inside a sandbox.
#pragma once

#include <filesystem>
#include <string>

#include "support/spawn.h"

namespace zelk::install {

inline constexpr const char* kPackageMainConf = R"(user  nginx;
worker_processes  1;
load_module /usr/lib/nginx/modules/ngx_stream_module.so;

error_log  /var/log/nginx/error.log notice;
pid        /run/nginx.pid;

events {
    worker_connections  64;
}

http {
    types {
        text/html         html;
        application/json  json;
    }
    default_type  application/octet-stream;
    access_log  /var/log/nginx/access.log;
    keepalive_timeout  65;

    include /etc/nginx/conf.d/*.conf;
}
)";

inline constexpr const char* kPackageDefaultSite = R"(server {
    listen       80;
    server_name  localhost;
    location / {
        root   /usr/share/nginx/html;
    }
}
)";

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
