#pragma once

#include <string>
#include <string_view>

namespace zelk::install {

// Where the platform's NGINX set-up lives. The snippets directory and the
// main configuration come with the NGINX package; the certificate, its key
// and the Diffie-Hellman parameters lie outside /etc/nginx and outlive a
// removal of the package.
inline constexpr const char* kNginxDir = "/etc/nginx";
inline constexpr const char* kNginxMainConf = "/etc/nginx/nginx.conf";
inline constexpr const char* kNginxDefaultSite = "/etc/nginx/conf.d/default.conf";
inline constexpr const char* kNginxSiteFile = "/etc/nginx/conf.d/zelk.conf";
inline constexpr const char* kNginxSnippetsDir = "/etc/nginx/snippets/";
inline constexpr const char* kSslCertSnippet = "/etc/nginx/snippets/ssl-cert.conf";
inline constexpr const char* kSslCommonParamsSnippet = "/etc/nginx/snippets/ssl-common-params.conf";
inline constexpr const char* kSslHttpParamsSnippet = "/etc/nginx/snippets/ssl-http-params.conf";
inline constexpr const char* kSslStreamParamsSnippet = "/etc/nginx/snippets/ssl-stream-params.conf";
inline constexpr const char* kAmqpSnippet = "/etc/nginx/snippets/zelk-amqp.conf";
inline constexpr const char* kSelfSignedCert = "/etc/ssl/certs/nrvl-zelk-self-signed.crt";
inline constexpr const char* kDhParamFile = "/etc/ssl/certs/dhparam.pem";
inline constexpr const char* kRedHatSelfSignedKey = "/etc/pki/tls/private/nrvl-zelk-self-signed.key";
inline constexpr const char* kUbuntuSelfSignedKey = "/etc/ssl/private/nrvl-zelk-self-signed.key";

// The line that brings the AMQPS stream server into the main configuration.
inline constexpr std::string_view kAmqpInclude = "include snippets/zelk-amqp.conf;";

// The private key of the self-signed certificate on this host's family.
std::string nginxKeyPath();

// ssl-cert.conf: the certificate and key that the web and stream servers use.
std::string sslCertConf(const std::string& certificate, const std::string& key);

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
