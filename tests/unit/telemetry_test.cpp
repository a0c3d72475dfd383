// Telemetry without a network: the event's keys and their encoding, the
// disk and memory figures from stand-in output, the proxy setting and the
// clients it gives. Real requests: tests/integration/telemetry_https_test.
#include "ops/telemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ops/http_client.h"
#include "ops/telemetry_state.h"
#include "support/host_answers.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/run_values.h"

namespace zelk::ops {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
  public:
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            Set(name, value);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) Set(name.c_str(), value);
        ::tzset();
    }

  private:
    static void Set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(EncodeQuery, KeysInByteOrderWithFormEncoding) {
    Event event = {{"v", {"18.04.6 LTS (Bionic Beaver)"}},
                   {"a", {"open /opt/x: no such file"}},
                   {"B", {"-_.~ok"}},
                   {"language", {""}},
                   {"k y", {"é&=+%"}}};
    EXPECT_EQ(EncodeQuery(event),
              "B=-_.~ok&a=open+%2Fopt%2Fx%3A+no+such+file&k+y=%C3%A9%26%3D%2B%25&language=&"
              "v=18.04.6+LTS+%28Bionic+Beaver%29");
    EXPECT_EQ(EncodeQuery({}), "");
}

TEST(Endpoints, OneHostEach) {
    EXPECT_EQ(FirstEndpoint(), "https://telemetry.norvalis.com/n/p?");
    EXPECT_EQ(SecondEndpoint(), "https://ping.norvalis.com/sed/ping?");
}

TEST(PingTime, MillisecondsInTheLocalZone) {
    ScopedEnv env({{"TZ", "UTC"}});
    ::tzset();
    const std::pair<const char*, const char*> cases[] = {
        {"0", "1970-01-01 00:00:00 +0000 UTC"},
        {"1700000000123", "2023-11-14 22:13:20.123 +0000 UTC"},
        {"1700000000100", "2023-11-14 22:13:20.1 +0000 UTC"},
        {"1700000000000", "2023-11-14 22:13:20 +0000 UTC"},
        {"+1000", "1970-01-01 00:00:01 +0000 UTC"},
        {"-1", "1969-12-31 23:59:59.999 +0000 UTC"},
        {"1700000000123\n", "1970-01-01 00:00:00 +0000 UTC"},
        {" 5", "1970-01-01 00:00:00 +0000 UTC"},
        {"", "1970-01-01 00:00:00 +0000 UTC"},
        {"12.5", "1970-01-01 00:00:00 +0000 UTC"},
        {"-", "1970-01-01 00:00:00 +0000 UTC"},
        {"+-5000", "1970-01-01 00:00:00 +0000 UTC"},
    };
    for (const auto& [body, want] : cases) EXPECT_EQ(PingTime(body), want) << body;
    // Beyond the 64-bit range: the nearest end.
    EXPECT_EQ(PingTime("99999999999999999999"), PingTime("9223372036854775807"));
    EXPECT_EQ(PingTime("-99999999999999999999"), PingTime("-9223372036854775808"));
    EXPECT_NE(PingTime("9223372036854775807"), PingTime("0"));

    ScopedEnv zone({{"TZ", "XST-5:30"}});
    ::tzset();
    EXPECT_EQ(PingTime("0"), "1970-01-01 05:30:00 +0530 XST");
}

class MetricsTest : public ::testing::Test {
  protected:
    void Reply(const std::string& program, const std::string& output, const std::string& error = "") {
        replies_[program] = RunResult{output, error.empty() ? Error() : Error(error)};
        runner_.SetReply([this](const Command& command) { return replies_[command.program]; });
    }

    test::RecordingRunner runner_;
    test::LogCapture log_;
    std::map<std::string, RunResult> replies_;
    Event event_;
};

constexpr const char* kDfHeader = "Filesystem     1M-blocks  Used Available Use% Mounted on\n";

TEST_F(MetricsTest, DiskUsageTakesFieldsEightAndNine) {
    ScopedEnv env({{"NRVL_DATA", "/tmp"}});
    Reply("df", std::string(kDfHeader) + "/dev/sda1          51175 20480     28067  43% /\n");
    appendDiskUsageMetrics("NRVL_DATA", event_, "d", "e");
    EXPECT_EQ(event_, (Event{{"d", {"51175"}}, {"e", {"20480"}}}));
    ASSERT_EQ(runner_.calls().size(), 1u);
    EXPECT_EQ(runner_.Argvs()[0], (std::vector<std::string>{"df", "-m", "/tmp"}));
    EXPECT_EQ(runner_.calls()[0].capture, Capture::kCombined);
    EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(MetricsTest, DiskUsageWarnsAndAddsNothing) {
    ScopedEnv env({{"NRVL_HOME", "/tmp"}});
    const std::string nine = std::string(kDfHeader) + "/dev/sda1\n 51175\n";
    const struct {
        std::string output, error, warning;
    } cases[] = {
        {nine, "", "warning: Disk usage command 'df -m NRVL_HOME' didn't return enough fields. Output: " + nine},
        {"df: /tmp: Permission denied\n", "exit status 1",
         "warning: Disk usage command 'df -m NRVL_HOME' failed. Output: df: /tmp: Permission denied\n"
         "Error: exit status 1"},
        {"", "exec: \"df\": executable file not found in $PATH",
         "warning: Disk usage command 'df -m NRVL_HOME' failed. Output: "
         "Error: exec: \"df\": executable file not found in $PATH"},
    };
    for (const auto& c : cases) {
        log_.Clear();
        Reply("df", c.output, c.error);
        appendDiskUsageMetrics("NRVL_HOME", event_, "h", "w");
        EXPECT_THAT(event_, IsEmpty());
        EXPECT_THAT(log_.lines(), ElementsAre(c.warning));
    }
}

TEST_F(MetricsTest, DiskUsageSkipsAnUnsetOrMissingPath) {
    for (const char* value : {"", "/nonexistent/zelk/data"}) {
        ScopedEnv env({{"NRVL_DATA", std::string(value)}});
        appendDiskUsageMetrics("NRVL_DATA", event_, "d", "e");
    }
    ScopedEnv unset({{"NRVL_DATA", std::nullopt}});
    appendDiskUsageMetrics("NRVL_DATA", event_, "d", "e");
    EXPECT_THAT(runner_.calls(), IsEmpty());
    EXPECT_THAT(event_, IsEmpty());
    EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(MetricsTest, MemoryTakesTheMemoryAndSwapColumns) {
    Reply("free", test::kFreeOutput);
    appendMemoryMetrics(event_);
    EXPECT_EQ(event_, (Event{{"m", {"7936"}}, {"n", {"2048"}}, {"s", {"2047"}}, {"u", {"12"}}}));
    EXPECT_EQ(runner_.Argvs(), (std::vector<std::vector<std::string>>{{"free", "-m"}}));
    EXPECT_THAT(log_.lines(), IsEmpty());

    // Sixteen fields are enough.
    event_.clear();
    Reply("free", "a b c d e f Mem: 1 2 3 4 5 6 Swap: 7 8");
    appendMemoryMetrics(event_);
    EXPECT_EQ(event_, (Event{{"m", {"1"}}, {"n", {"2"}}, {"s", {"7"}}, {"u", {"8"}}}));
}

TEST_F(MetricsTest, MemoryWarnsAndAddsNothing) {
    const std::string fifteen = "a b c d e f Mem: 1 2 3 4 5 6 Swap: 7\n";
    const struct {
        std::string output, error, warning;
    } cases[] = {
        {fifteen, "", "warning: Memory usage command 'free -m' didn't return enough fields. Output:" + fifteen},
        {"free: bad\n", "exit status 2",
         "warning: Memory usage command 'free -m' failed. Output:'free: bad\n'. Error: exit status 2"},
    };
    for (const auto& c : cases) {
        log_.Clear();
        Reply("free", c.output, c.error);
        appendMemoryMetrics(event_);
        EXPECT_THAT(event_, IsEmpty());
        EXPECT_THAT(log_.lines(), ElementsAre(c.warning));
    }
}

TEST(SendPingData, NothingRunsWithoutConsentOrClient) {
    test::RecordingRunner runner;
    test::LogCapture log;
    ScopedEnv env({{"NRVL_DATA", "/tmp"}, {"NRVL_HOME", "/tmp"}});
    SetSendTelemetry(false);
    SetTelemetryClient(*HttpClient(false));
    InstallSuccess();
    SendPing("3.2.0");
    SetSendTelemetry(true);
    SetTelemetryClient(std::nullopt);
    InstallFailure(Error("boom"), "Failed");
    UpgradeSuccess("3.1.0");
    test::ResetRunValues();
    EXPECT_THAT(runner.calls(), IsEmpty());
    EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(GetProxy, LowerCaseVariablesAndNoproxy) {
    const struct {
        std::optional<std::string> noproxy, https, http, upper;
        std::optional<std::string> proxy;
        std::string error;
    } cases[] = {
        {{}, {}, {}, {}, {}, ""},
        {{}, "http://proxy:3128", {}, {}, "http://proxy:3128", ""},
        {{}, {}, "http://other:8080", {}, "http://other:8080", ""},
        {{}, "http://proxy:3128", "http://other:8080", {}, "http://proxy:3128", ""},
        {{}, "", "http://other:8080", {}, "http://other:8080", ""},
        {{}, {}, {}, "http://upper:3128", {}, ""},
        {"1", "http://proxy:3128", "http://other:8080", {}, {}, ""},
        {"", "http://proxy:3128", {}, {}, "http://proxy:3128", ""},
        {"1", "10.0.0.1:3128", {}, {}, {}, ""},
        {{}, "10.0.0.1:3128", {}, {}, {}, R"(parse "10.0.0.1:3128": first path segment in URL cannot contain colon)"},
        {{}, "http://proxy:port", {}, {}, {}, R"(parse "http://proxy:port": invalid port ":port" after host)"},
        {{}, "http://pro xy:3128", {}, {}, {}, R"(parse "http://pro xy:3128": invalid character " " in host name)"},
        {{}, ":3128", {}, {}, {}, R"(parse ":3128": missing protocol scheme)"},
        {{}, "http://proxy:3128/%zz", {}, {}, {}, R"(parse "http://proxy:3128/%zz": invalid URL escape "%zz")"},
        {{},
         "http://proxy:3128\n",
         {},
         {},
         {},
         R"(parse "http://proxy:3128\n": net/url: invalid control character in URL)"},
        {{}, "http://us{er@proxy:3128", {}, {}, {}, R"(parse "http://us{er@proxy:3128": net/url: invalid userinfo)"},
        // A password never reaches the error text.
        {{},
         "http://user:s3cret@proxy:port",
         {},
         {},
         {},
         R"(parse "http://user:xxxxx@proxy:port": invalid port ":port" after host)"},
        {{},
         "http://user:s3cret@proxy:3128/%zz",
         {},
         {},
         {},
         R"(parse "http://user:xxxxx@proxy:3128/%zz": invalid URL escape "%zz")"},
        {{}, "http://user:p%40ss@[::1]:3128/", {}, {}, "http://user:p%40ss@[::1]:3128/", ""},
        {{}, "socks5h://127.0.0.1:1080", {}, {}, "socks5h://127.0.0.1:1080", ""},
    };
    for (const auto& c : cases) {
        ScopedEnv env(
            {{"noproxy", c.noproxy}, {"https_proxy", c.https}, {"http_proxy", c.http}, {"HTTPS_PROXY", c.upper}});
        Result<std::optional<std::string>> got = getProxy();
        const std::string label = c.https.value_or("<unset>");
        EXPECT_EQ(got.value_or(std::nullopt), c.proxy) << label;
        EXPECT_EQ(got.error().text(), c.error) << label;
    }
}

TEST(HttpClient, SettingsFollowTheProxyAndInsecure) {
    using std::chrono::seconds;
    {
        ScopedEnv env({{"noproxy", std::nullopt}, {"https_proxy", std::nullopt}, {"http_proxy", std::nullopt}});
        Result<HttpsClient> direct = HttpClient(false);
        ASSERT_TRUE(direct);
        const HttpsClientSettings& s = direct->settings();
        EXPECT_TRUE(s.verify);
        EXPECT_EQ(s.proxyMode, ProxyMode::kNone);
        EXPECT_EQ(s.connectTimeout, seconds(10));
        EXPECT_EQ(s.requestTimeout, seconds(30));
        EXPECT_FALSE(HttpClient(true)->settings().verify);
    }
    {
        ScopedEnv env({{"noproxy", std::nullopt}, {"https_proxy", "http://proxy:3128"}});
        Result<HttpsClient> proxied = HttpClient(false);
        ASSERT_TRUE(proxied);
        EXPECT_EQ(proxied->settings().proxyMode, ProxyMode::kGiven);
        EXPECT_EQ(proxied->settings().proxy, "http://proxy:3128");
        EXPECT_TRUE(proxied->settings().verify);
        EXPECT_EQ(proxied->settings().connectTimeout, seconds(10));
    }
    const HttpsClient standard_client = StandardClient();
    const HttpsClientSettings& standard = standard_client.settings();
    EXPECT_TRUE(standard.verify);
    EXPECT_EQ(standard.proxyMode, ProxyMode::kEnvironment);
    EXPECT_EQ(standard.connectTimeout, seconds(10));
    EXPECT_EQ(standard.requestTimeout, seconds(30));
}

TEST(HttpClient, InvalidProxyGivesNoClient) {
    ScopedEnv env({{"noproxy", std::nullopt}, {"https_proxy", "10.0.0.1:3128"}});
    test::LogCapture log;
    Result<HttpsClient> result = HttpClient(false);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error().text(), R"(parse "10.0.0.1:3128": first path segment in URL cannot contain colon)");
    EXPECT_THAT(log.lines(),
                ElementsAre("debug: Detected invalid proxy, check the https_proxy and http_proxy env vars",
                            R"(debug: parse "10.0.0.1:3128": first path segment in URL cannot contain colon)"));
}

}  // namespace
}  // namespace zelk::ops
