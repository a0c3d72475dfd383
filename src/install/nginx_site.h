#pragma once

#include <string>
#include <string_view>

namespace zelk::install {

// The line that brings the AMQPS stream server into the main configuration.
inline constexpr std::string_view kAmqpInclude = "include snippets/zelk-amqp.conf;";

// The private key of the self-signed certificate on this host's family.
std::string NginxKeyPath();

// ssl-cert.conf: the certificate and key that the web and stream servers use.
std::string SslCertConf(const std::string& certificate, const std::string& key);

// TLS settings shared by the web and the stream server.
extern const std::string_view kSslCommonParams;
// TLS settings and headers of the web server.
extern const std::string_view kSslHttpParams;
// TLS session cache of the stream server.
extern const std::string_view kSslStreamParams;
// The stream server that terminates AMQPS on 5671 for the broker's 5672.
extern const std::string_view kZelkAmqpConf;

// The site file: HTTPS on 443 serving the portal and the event schemas and
// passing the schema browser, the HTTP API and, with amqp, the broker's
// management interface through; port 80 either serves the same site (http)
// or redirects to HTTPS.
std::string zelkConf(const std::string& portal, const std::string& schema, bool http, bool amqp);

}  // namespace zelk::install
