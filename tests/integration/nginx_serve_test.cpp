// The real NGINX on what the installer writes, inside a sandbox with its own
// network: the NGINX step runs with the real openssl and usermod (the
// package tool is the stand-in), "nginx -t" checks the result, and NGINX,
// started in the foreground, serves the portal and passes requests on to
// plain local services on the platform's ports.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "install/nginx.h"
#include "nginx_fixture.h"
#include "ops/host_facts.h"
#include "support/log_capture.h"
#include "support/run_values.h"
#include "support/sandbox.h"
#include "support/spawn.h"

namespace zelk::install {
namespace {

namespace fs = std::filesystem;
using test::Slurp;
using test::Spit;

const char* const kCert = "/etc/ssl/certs/nrvl-zelk-self-signed.crt";
const std::string kIndex = "<html><body>Zelk portal</body></html>\n";
const std::string kSchema = "{\"type\": \"record\", \"name\": \"syslog\"}\n";

// The common name of the certificate: a host with loopback only has no
// address of its own to put there.
const char* const kHost = "zelk";

struct Response {
    long status = 0;
    std::string body;
    std::string location;
    std::string cache_control;
};

size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

using Curl = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A client that trusts only the self-signed certificate and checks it
// names kHost, which points at the loopback address.
Curl Client(const std::string& url, curl_slist* resolve) {
    Curl curl(curl_easy_init(), curl_easy_cleanup);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, kCert);
    curl_easy_setopt(curl.get(), CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    return curl;
}

class NginxServeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resolve_ = curl_slist_append(nullptr, (std::string(kHost) + ":80:127.0.0.1").c_str());
        resolve_ = curl_slist_append(resolve_, (std::string(kHost) + ":443:127.0.0.1").c_str());
        resolve_ = curl_slist_append(resolve_, (std::string(kHost) + ":5671:127.0.0.1").c_str());
    }
    void TearDown() override {
        nginx_.reset();
        backends_.reset();
        curl_slist_free_all(resolve_);
        test::ResetRunValues();
    }

    // A freshly installed package, the product owner's group, the portal
    // and one schema file, then the NGINX step with the given switches.
    void Install(bool http, bool amqp) {
        LayDownNginxPackage();
        Must({"groupadd", "zelk"});
        Must({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "nginx"});
        // Pre-made standard parameters, so that none are generated here.
        Must({"openssl", "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:ffdhe2048", "-out",
              "/etc/ssl/certs/dhparam.pem"});
        if (HasFatalFailure()) return;
        Spit("/opt/norvalis/zelk/portal_vk/index.html", kIndex);
        Spit("/opt/norvalis/zelk/event_schema/syslog/event.json", kSchema);
        for (const char* dir : {"/var/log/nginx", "/var/lib/nginx", "/root/nginx"}) fs::create_directories(dir);

        ops::SetHostFacts({.osCodename = "bionic"});
        test::LogCapture quiet;
        ASSERT_FALSE(Nginx("/opt/norvalis/zelk", "zelk", http, amqp).failed()) << Joined(quiet.lines());
        ASSERT_EQ(test::StandIns().Argvs("dpkg"),
                  (std::vector<std::vector<std::string>>{{"-i", "./pkgs/nginx_1.18.0-1~bionic_amd64.deb"}}));
        EXPECT_NE(Slurp("/etc/group").find("\nzelk:x:"), std::string::npos);
        EXPECT_NE(Slurp("/etc/group").find(":nginx\n"), std::string::npos) << Slurp("/etc/group");

        const int status =
            test::SpawnAndWait({"/usr/sbin/nginx", "-t", "-p", "/root/nginx/", "-c", "/etc/nginx/nginx.conf"}, "",
                               "/root/nginx/test.out", "/root/nginx/test.out");
        ASSERT_EQ(status, 0) << Slurp("/root/nginx/test.out");
        EXPECT_NE(Slurp("/root/nginx/test.out").find("test is successful"), std::string::npos);
    }

    // The services behind NGINX, then NGINX itself in the foreground, one
    // process; it has opened its ports once it writes its pid file (which
    // "nginx -t" leaves behind empty).
    void Serve() {
        fs::remove("/run/nginx.pid");
        backends_ = std::make_unique<test::BackgroundProcess>(
            std::vector<std::string>{"/usr/bin/python3", (test::SourceDir() / "tests/net/plain_backends.py").string(),
                                     "--http", "8080", "--http", "4000", "--http", "15672", "--echo", "5672", "--ready",
                                     "/root/backends.ready"},
            "/root/backends.log");
        backends_->WaitForFile("/root/backends.ready");
        nginx_ = std::make_unique<test::BackgroundProcess>(
            std::vector<std::string>{"/usr/sbin/nginx", "-p", "/root/nginx/", "-c", "/etc/nginx/nginx.conf", "-g",
                                     "daemon off; master_process off;"},
            "/root/nginx/nginx.out");
        nginx_->WaitForFile("/run/nginx.pid");
    }

    Response Get(const std::string& url) {
        Response response;
        Curl curl = Client(url, resolve_);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
        const CURLcode code = curl_easy_perform(curl.get());
        EXPECT_EQ(code, CURLE_OK) << url << ": " << curl_easy_strerror(code) << "\n"
                                  << Slurp("/var/log/nginx/error.log");
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
        char* location = nullptr;
        if (curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
            response.location = location;
        }
        curl_header* header = nullptr;
        if (curl_easy_header(curl.get(), "Cache-Control", 0, CURLH_HEADER, -1, &header) == CURLHE_OK) {
            response.cache_control = header->value;
        }
        return response;
    }

    // Sends text over TLS to port 5671 and returns what comes back.
    std::string EchoOverTls(const std::string& text) {
        Curl curl = Client("https://zelk:5671/", resolve_);
        curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
        const CURLcode code = curl_easy_perform(curl.get());
        if (code != CURLE_OK) return std::string("connect: ") + curl_easy_strerror(code);
        size_t sent = 0;
        if (curl_easy_send(curl.get(), text.data(), text.size(), &sent) != CURLE_OK || sent != text.size()) {
            return "send failed";
        }
        curl_socket_t socket = CURL_SOCKET_BAD;
        curl_easy_getinfo(curl.get(), CURLINFO_ACTIVESOCKET, &socket);
        std::string received;
        // At most a minute for the answer: only a hang takes that long.
        for (int wait = 0; wait < 600 && received.size() < text.size(); ++wait) {
            char buffer[256];
            size_t got = 0;
            const CURLcode rc = curl_easy_recv(curl.get(), buffer, sizeof buffer, &got);
            if (rc == CURLE_AGAIN) {
                pollfd fd{socket, POLLIN, 0};
                ::poll(&fd, 1, 100);
                continue;
            }
            if (rc != CURLE_OK || got == 0) break;
            received.append(buffer, got);
        }
        return received;
    }

    static void Must(const std::vector<std::string>& argv) {
        ASSERT_EQ(test::SpawnAndWait(argv, "", "/root/must.out", "/root/must.out"), 0) << Slurp("/root/must.out");
    }

    static std::string Joined(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        return text;
    }

    curl_slist* resolve_ = nullptr;
    std::unique_ptr<test::BackgroundProcess> backends_;
    std::unique_ptr<test::BackgroundProcess> nginx_;
};

TEST_F(NginxServeTest, DefaultSiteRedirectsPort80AndServesHttpsAndAmqps) {
    ASSERT_NO_FATAL_FAILURE(Install(false, false));
    ASSERT_NO_FATAL_FAILURE(Serve());

    Response redirect = Get("http://zelk/some/page?x=1");
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(redirect.location, "https://zelk/some/page?x=1");

    Response portal = Get("https://zelk/");
    EXPECT_EQ(portal.status, 200);
    EXPECT_EQ(portal.body, kIndex);
    EXPECT_EQ(portal.cache_control, "no-cache, no-store");
    Response schema = Get("https://zelk/event-schema/syslog/event.json");
    EXPECT_EQ(schema.status, 200);
    EXPECT_EQ(schema.body, kSchema);

    EXPECT_EQ(Get("https://zelk/api/x").body, "8080 /x");
    EXPECT_EQ(Get("https://zelk/r3_zuvo_i/events?since=1").body, "8080 /events?since=1");
    EXPECT_EQ(Get("https://zelk/ivro-schema/subjects").body, "4000 /subjects");
    // No "/amqp" location: the request stays with the portal's files.
    EXPECT_EQ(Get("https://zelk/amqp/api/overview").status, 404);

    // AMQPS on 5671 reaches the broker's plain port: a protocol header comes back from the echo.
    const std::string amqp_header("AMQP\x00\x00\x09\x01", 8);
    EXPECT_EQ(EchoOverTls(amqp_header), amqp_header);
}

TEST_F(NginxServeTest, HttpSwitchServesTheSiteOnPort80) {
    ASSERT_NO_FATAL_FAILURE(Install(true, false));
    ASSERT_NO_FATAL_FAILURE(Serve());

    Response portal = Get("http://zelk/");
    EXPECT_EQ(portal.status, 200);
    EXPECT_EQ(portal.body, kIndex);
    EXPECT_EQ(Get("http://zelk/api/x").body, "8080 /x");
    EXPECT_EQ(Get("https://zelk/").body, kIndex);
}

TEST_F(NginxServeTest, AmqpSwitchPassesAmqpToTheManagementPort) {
    ASSERT_NO_FATAL_FAILURE(Install(false, true));
    ASSERT_NO_FATAL_FAILURE(Serve());

    EXPECT_EQ(Get("https://zelk/amqp/api/overview").body, "15672 /api/overview");
    EXPECT_EQ(Get("http://zelk/amqp/api/overview").status, 301);
}

}  // namespace
}  // namespace zelk::install
