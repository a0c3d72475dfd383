// The NGINX files' texts, byte for byte: NGINX reads them, and the upgrade
// and removal find the choices in them again.
#include "install/nginx_site.h"

#include <gtest/gtest.h>

#include <string>

#include "ops/host_facts.h"
#include "ops/paths.h"
#include "support/run_values.h"

namespace zelk::install {
namespace {

// "<TAB>" stands for the tab character that begins three of the lines.
std::string Tabs(std::string text) {
    // Each pass finds the first "<TAB>" still left (5 characters) and replaces it with a tab, and
    // the loop ends once find reports npos.
    for (std::size_t at; (at = text.find("<TAB>")) != std::string::npos;) text.replace(at, 5, "\t");
    return text;
}

// Expected text when both switches are off; the raw string keeps the $ signs and quotes literal,
// and the text ends with "}\n".
const std::string kDefaultSite = Tabs(R"(# Zelk Web Configuration
server {
    listen 443 ssl;
    server_name ~.;
    include snippets/ssl-cert.conf;
    include snippets/ssl-http-params.conf;

    location / {
        root /opt/norvalis/zelk/portal_vk;
        index index.html;
        add_header Cache-Control "no-cache, no-store";
        add_header Expires "0";
    }

    location /event-schema/ {
        alias /opt/norvalis/zelk/event_schema/;
        add_header Cache-Control "no-cache, no-store";
        add_header Expires "0";
    }

    # redirect /ivro-schema to schema browser
    location /ivro-schema {
        rewrite /ivro-schema/(.*) /$1  break;
        proxy_pass         http://127.0.0.1:4000;
        proxy_redirect     off;
        proxy_set_header   Host $host;
    }

<TAB>location /api {
        rewrite ^/api/(.*) /$1 break;
        proxy_pass http://127.0.0.1:8080;
        proxy_set_header X-Real-IP $remote_addr;
        proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
<TAB>}

<TAB># deprecated, use /api instead
    location /r3_zuvo_i {
        rewrite ^/r3_zuvo_i/(.*) /$1 break;
        proxy_pass http://127.0.0.1:8080;
        proxy_set_header X-Real-IP $remote_addr;
        proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
    }
}


# redirect http to https
server {
    listen 80;
    server_name ~.;
    return 301 https://$host$request_uri;
}
)");

// Opens with two line feeds, which leave a blank line after the previous location, and ends at its
// own closing brace with no line feed.
const std::string kAmqpLocation = R"(

    # redirect /amqp to RabbitMQ management port
    location /amqp {
        rewrite /amqp/(.*) /$1  break;
        proxy_pass         http://localhost:15672;
        proxy_redirect     off;
        proxy_set_header   Host $host;
    })";

const std::string kPortal = "/opt/norvalis/zelk/portal_vk";
// The expected alias ends in "/event_schema/", while this path has no trailing slash, so zelkConf
// supplies the slash.
const std::string kSchema = "/opt/norvalis/zelk/event_schema";
// Tail of the "/r3_zuvo_i" location and the server's closing brace; the "/api" location closes
// with a tab instead, so only this spot matches.
const std::string kLastLocationEnd = "$proxy_add_x_forwarded_for;\n    }\n}\n";
// Removing this block, which has two leading line feeds and no trailing one, leaves the main
// server's "}\n" followed by one "\n".
const std::string kRedirectServer =
    "\n\n# redirect http to https\nserver {\n    listen 80;\n    server_name ~.;\n"
    "    return 301 https://$host$request_uri;\n}";

TEST(ZelkConf, DefaultSiteServesHttpsAndRedirectsPort80) {
    EXPECT_EQ(zelkConf(kPortal, kSchema, false, false), kDefaultSite);
}

// Each switch changes its own piece of the default text and nothing else.
TEST(ZelkConf, SwitchesAddPort80AndTheAmqpLocation) {
    std::string http_site = kDefaultSite;
    // The 9 is the length of "server {\n"; find hits the first, main server, which gains "listen
    // 80;" ahead of "listen 443 ssl;".
    http_site.replace(http_site.find("server {\n"), 9, "server {\n    listen 80;\n");
    http_site.replace(http_site.find(kRedirectServer), kRedirectServer.size(), "");
    // Checks the edit itself: once the redirect server is gone, the text ends with the main
    // server's brace and one blank line.
    ASSERT_TRUE(http_site.ends_with("    }\n}\n\n"));

    const auto with_amqp = [](std::string site) {
        // The position is the match plus its length minus 3, which lands just before "\n}\n",
        // after the "/r3_zuvo_i" location's closing brace and inside the main server.
        return site.insert(site.find(kLastLocationEnd) + kLastLocationEnd.size() - 3, kAmqpLocation);
    };
    // The case with both switches off is the default site checked above.
    const struct {
        bool http, amqp;
        std::string expected;
    } cases[] = {
        {true, false, http_site},
        {false, true, with_amqp(kDefaultSite)},
        {true, true, with_amqp(http_site)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "http " << c.http << " amqp " << c.amqp);
        // Each switch changes its own piece of text, so turning both on gives the port-80 text
        // with the amqp location added.
        EXPECT_EQ(zelkConf(kPortal, kSchema, c.http, c.amqp), c.expected);
    }
    // The "/amqp" location closes the main server, right after "/r3_zuvo_i".
    EXPECT_NE(zelkConf(kPortal, kSchema, false, true)
                  .find("$proxy_add_x_forwarded_for;\n    }\n\n    # redirect /amqp to RabbitMQ management port\n"),
              std::string::npos);
}

// The snippets are compared byte for byte, and their lengths are checked as separate numbers.
TEST(Snippets, TextsAndSizes) {
    EXPECT_EQ(kSslCommonParams,
              "# SSL Common Params\n"
              "ssl_protocols TLSv1.2;\n"
              "ssl_prefer_server_ciphers on;\n"
              "ssl_ciphers \"EECDH+AESGCM:EDH+AESGCM:AES256+EECDH:AES256+EDH\";\n"
              "ssl_ecdh_curve secp384r1;\n"
              "ssl_session_tickets off;\n"
              "ssl_dhparam /etc/ssl/certs/dhparam.pem;\n");
    EXPECT_EQ(kSslHttpParams,
              "# SSL HTTP Params\n"
              "include snippets/ssl-common-params.conf;\n"
              "\n"
              "ssl_session_cache shared:HTTP:10m;\n"
              "ssl_stapling on;\n"
              "ssl_stapling_verify on;\n"
              "add_header X-Frame-Options DENY;\n"
              "add_header X-Content-Type-Options nosniff;\n");
    EXPECT_EQ(kSslStreamParams,
              "# SSL Stream Params\n"
              "include snippets/ssl-common-params.conf;\n"
              "\n"
              "ssl_session_cache shared:SSL_STREAM:10m;\n");
    EXPECT_EQ(kZelkAmqpConf,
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
              "}\n");
    EXPECT_EQ(kSslCommonParams.size(), 227u);
    EXPECT_EQ(kSslHttpParams.size(), 212u);
    EXPECT_EQ(kSslStreamParams.size(), 103u);
    EXPECT_EQ(kZelkAmqpConf.size(), 302u);
}

// NginxKeyPath reads the host facts, so each family's text is built right after its facts are set.
TEST(Snippets, CertificateSnippetNamesTheFamilysKey) {
    ops::SetHostFacts({.isRedHat = true, .osMajorVersion = "8"});
    const std::string redhat = SslCertConf(ops::kSelfSignedCert, NginxKeyPath());
    ops::SetHostFacts({.osCodename = "bionic"});
    const std::string ubuntu = SslCertConf(ops::kSelfSignedCert, NginxKeyPath());
    // A plain TEST has no fixture TearDown, so the facts are reset here by hand.
    test::ResetRunValues();

    EXPECT_EQ(redhat,
              "ssl_certificate /etc/ssl/certs/nrvl-zelk-self-signed.crt;\n"
              "ssl_certificate_key /etc/pki/tls/private/nrvl-zelk-self-signed.key;\n");
    EXPECT_EQ(ubuntu,
              "ssl_certificate /etc/ssl/certs/nrvl-zelk-self-signed.crt;\n"
              "ssl_certificate_key /etc/ssl/private/nrvl-zelk-self-signed.key;\n");
    // The two texts differ by 4 bytes: the key directory "/etc/pki/tls/private" is 4 characters
    // longer than "/etc/ssl/private".
    EXPECT_EQ(redhat.size(), 126u);
    EXPECT_EQ(ubuntu.size(), 122u);
}

}  // namespace
}  // namespace zelk::install
