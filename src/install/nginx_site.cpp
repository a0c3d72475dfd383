/*
 * Holds the text of the NGINX files the installer writes and builds the site file. The four
 * snippet texts are fixed and exported for writing as they are; NginxKeyPath and SslCertConf
 * supply the per-host key path and the certificate snippet. zelkConf joins three fixed pieces with
 * the portal and schema paths between them, then adds an optional plain HTTP listen, an optional
 * /amqp location, and, when HTTP is off, a redirect server. isHTTPEnabled and IsAMQPEnabled read
 * these choices back from the written file by grepping for "return 301 https" and "location
 * /amqp", so those strings must stay in kRedirectBlock and kAmqpBlock.
 */
#include "install/nginx_site.h"

#include <fmt/format.h>

#include "ops/host_facts.h"
#include "ops/paths.h"

namespace zelk::install {

namespace {

// The main server's block, cut where the portal and the schema directory
// go in. Three lines start with a tab where the others have four blanks:
// NGINX does not mind, and the file is kept as earlier releases wrote it.
constexpr std::string_view kMainBlockToPortal =
    "\n"
    "    listen 443 ssl;\n"
    "    server_name ~.;\n"
    "    include snippets/ssl-cert.conf;\n"
    "    include snippets/ssl-http-params.conf;\n"
    "\n"
    "    location / {\n"
    "        root ";
// Starts by closing the root directive that the portal path was appended to.
constexpr std::string_view kMainBlockToSchema =
    ";\n"
    "        index index.html;\n"
    "        add_header Cache-Control \"no-cache, no-store\";\n"
    "        add_header Expires \"0\";\n"
    "    }\n"
    "\n"
    "    location /event-schema/ {\n"
    "        alias ";
// The leading "/" gives the alias a trailing slash to match the "/event-schema/" location; schema
// "/x/event_schema" becomes "alias /x/event_schema/;".
constexpr std::string_view kMainBlockRest =
    "/;\n"
    "        add_header Cache-Control \"no-cache, no-store\";\n"
    "        add_header Expires \"0\";\n"
    "    }\n"
    "\n"
    "    # redirect /ivro-schema to schema browser\n"
    "    location /ivro-schema {\n"
    "        rewrite /ivro-schema/(.*) /$1  break;\n"
    "        proxy_pass         http://127.0.0.1:4000;\n"
    "        proxy_redirect     off;\n"
    "        proxy_set_header   Host $host;\n"
    "    }\n"
    "\n"
    "\tlocation /api {\n"
    "        rewrite ^/api/(.*) /$1 break;\n"
    "        proxy_pass http://127.0.0.1:8080;\n"
    "        proxy_set_header X-Real-IP $remote_addr;\n"
    "        proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
    "\t}\n"
    "\n"
    "\t# deprecated, use /api instead\n"
    "    location /r3_zuvo_i {\n"
    "        rewrite ^/r3_zuvo_i/(.*) /$1 break;\n"
    "        proxy_pass http://127.0.0.1:8080;\n"
    "        proxy_set_header X-Real-IP $remote_addr;\n"
    "        proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
    "    }";

// Inserted before the main server's closing brace, so the location sits inside the HTTPS server.
// The two newlines leave a blank line after the previous location.
constexpr std::string_view kAmqpBlock =
    "\n"
    "\n"
    "    # redirect /amqp to RabbitMQ management port\n"
    "    location /amqp {\n"
    "        rewrite /amqp/(.*) /$1  break;\n"
    "        proxy_pass         http://localhost:15672;\n"
    "        proxy_redirect     off;\n"
    "        proxy_set_header   Host $host;\n"
    "    }";

// Appended after the main server closes, as a second server that answers port 80 with a 301 to the
// same host and URI over HTTPS.
constexpr std::string_view kRedirectBlock =
    "\n"
    "\n"
    "# redirect http to https\n"
    "server {\n"
    "    listen 80;\n"
    "    server_name ~.;\n"
    "    return 301 https://$host$request_uri;\n"
    "}";

}  // namespace

// Both the HTTP and the stream params include this file, so these protocol, cipher and DH settings
// apply to both servers.
const std::string_view kSslCommonParams =
    "# SSL Common Params\n"
    "ssl_protocols TLSv1.2;\n"
    "ssl_prefer_server_ciphers on;\n"
    "ssl_ciphers \"EECDH+AESGCM:EDH+AESGCM:AES256+EECDH:AES256+EDH\";\n"
    "ssl_ecdh_curve secp384r1;\n"
    "ssl_session_tickets off;\n"
    "ssl_dhparam /etc/ssl/certs/dhparam.pem;\n";

// NGINX resolves the relative include path against its configuration prefix, which is where the
// snippets directory lives.
const std::string_view kSslHttpParams =
    "# SSL HTTP Params\n"
    "include snippets/ssl-common-params.conf;\n"
    "\n"
    "ssl_session_cache shared:HTTP:10m;\n"
    "ssl_stapling on;\n"
    "ssl_stapling_verify on;\n"
    "add_header X-Frame-Options DENY;\n"
    "add_header X-Content-Type-Options nosniff;\n";

// Its session cache zone name differs from the HTTP one, so the two servers keep separate caches.
const std::string_view kSslStreamParams =
    "# SSL Stream Params\n"
    "include snippets/ssl-common-params.conf;\n"
    "\n"
    "ssl_session_cache shared:SSL_STREAM:10m;\n";

const std::string_view kZelkAmqpConf =
    "# Zelk AMQP Configuration\n"
    "stream {\n"
    "    server {\n"
    "        # Terminate the default AMQPS (SSL) port 5671 and forward to the default AMQP port 5672\n"
    "        listen 5671 ssl;\n"
    "        proxy_pass 127.0.0.1:5672;\n"
    "\n"
    "        include snippets/ssl-cert.conf;\n"
    "        include snippets/ssl-stream-params.conf;\n"
    "    }\n"
    "}\n";

// The path is chosen per host family at each call.
std::string NginxKeyPath() { return ops::hostFacts().isRedHat ? ops::kRedHatSelfSignedKey : ops::kUbuntuSelfSignedKey; }

// Example: ("/c.pem", "/k.key") gives "ssl_certificate /c.pem;\nssl_certificate_key /k.key;\n".
// Paths are inserted as they are, with no quoting.
std::string SslCertConf(const std::string& certificate, const std::string& key) {
    return fmt::format("ssl_certificate {};\nssl_certificate_key {};\n", certificate, key);
}

// Example: with http true and amqp false, the result is the header, "server {", "listen 80;", the
// 443 block with both paths, "}" and a final newline. With http false there is no listen 80, and
// the redirect server comes before that final newline.
std::string zelkConf(const std::string& portal, const std::string& schema, bool http, bool amqp) {
    std::string text = "# Zelk Web Configuration\nserver {";
    // The plain listen goes first because kMainBlockToPortal starts with a newline followed by the
    // 443 listen.
    if (http) text += "\n    listen 80;";
    text += kMainBlockToPortal;
    text += portal;
    text += kMainBlockToSchema;
    text += schema;
    text += kMainBlockRest;
    if (amqp) text += kAmqpBlock;
    text += "\n}\n";
    if (!http) text += kRedirectBlock;
    text += "\n";
    return text;
}

}  // namespace zelk::install
