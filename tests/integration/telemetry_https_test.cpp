// Telemetry against real local HTTPS servers, in a sandbox with its own
// network namespace (see telemetry_fixture.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ops/product_info.h"
#include "support/host_answers.h"
#include "support/log_capture.h"
#include "support/pattern.h"
#include "support/recording_runner.h"
#include "telemetry_fixture.h"

namespace zelk::ops {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using Server = test::HttpsServer;

// df and free answer with fixed figures, so that whole queries can be compared.
class TelemetryHttpsTest : public TelemetryNetTest {
  protected:
    // The base SetUp unsets NRVL_DATA and NRVL_HOME. They are set again here so that each event
    // runs df on /root and /tmp.
    void SetUp() override {
        TelemetryNetTest::SetUp();
        ::setenv("NRVL_DATA", "/root", 1);
        ::setenv("NRVL_HOME", "/tmp", 1);
        // Answers by command: df on /root, df on any other path, and free for everything else.
        // args.at(1) is the path, as in {"-m", "/root"}.
        runner_.SetReply([](const Command& command) {
            const std::string df_header = "Filesystem     1M-blocks  Used Available Use% Mounted on\n";
            // The 51175 total and 20480 used become keys d and e of Query.
            if (command.program == "df" && command.args.at(1) == "/root") {
                return RunResult{df_header + "/dev/sda1          51175 20480     28067  43% /\n", Error()};
            }
            // The 10240 total and 1024 used become keys h and w.
            if (command.program == "df") {
                return RunResult{df_header + "tmpfs              10240  1024      9216  10% /tmp\n", Error()};
            }
            // The m, n, s and u figures Query expects come from this output.
            return RunResult{test::kFreeOutput, Error()};
        });
    }

    // The query of an event with the fixed figures, from the event's own
    // pairs placed among the common ones in key order.
    std::string Query(const std::map<std::string, std::string>& own) const {
        // Keys the events share. f is the OS version form-encoded: "18.04.6 LTS (Bionic Beaver)"
        // becomes "18.04.6+LTS+%28Bionic+Beaver%29", with spaces as "+" and parentheses as %28 and
        // %29.
        std::map<std::string, std::string> pairs = {{"c", Processors()},
                                                    {"d", "51175"},
                                                    {"e", "20480"},
                                                    {"f", "18.04.6+LTS+%28Bionic+Beaver%29"},
                                                    {"g", kZelkUid},
                                                    {"h", "10240"},
                                                    {"language", "en_US.UTF-8"},
                                                    {"m", "7936"},
                                                    {"mid", kDeviceUid},
                                                    {"n", "2048"},
                                                    {"os", "Ubuntu"},
                                                    {"product", "Zelk"},
                                                    {"s", "2047"},
                                                    {"u", "12"},
                                                    {"version", "3.2.0"},
                                                    {"w", "1024"}};
        // insert keeps the existing value of a duplicate key, so an event's own pairs can only add
        // keys. Their values must already be encoded.
        pairs.insert(own.begin(), own.end());
        std::string query;
        // std::map iterates in key order, which places "error" between "e" and "f", and "module"
        // between "mid" and "n".
        for (const auto& [key, value] : pairs) query += (query.empty() ? "" : "&") + key + "=" + value;
        return query;
    }

    // Records every command it is asked to run and answers with the reply set above.
    test::RecordingRunner runner_;
};

TEST_F(TelemetryHttpsTest, EachEventSendsItsExactQuery) {
    Server first(kFirstAddress, certs_);
    // failure and message are sent as a and b.
    const Error failure("open /opt/norvalis: permission denied");
    const std::string message = "Failed to create directory (home)";
    // a and b are the form encoding of failure and message: ' ' becomes '+', '/' becomes %2F, ':'
    // becomes %3A, and the parentheses become %28 and %29.
    const std::string a = "open+%2Fopt%2Fnorvalis%3A+permission+denied";
    const std::string b = "Failed+to+create+directory+%28home%29";
    const struct {
        const char* name;
        std::function<void()> send;
        std::map<std::string, std::string> own;
    } cases[] = {
        {"ping", [] { SendPing("3.1.0"); }, {{"module", "zelk"}, {"v", "3.1.0"}}},
        {"install", [] { InstallSuccess(); }, {{"error", "0"}, {"module", "17101"}}},
        {"upgrade",
         [] { UpgradeSuccess("3.1.0"); },
         {{"error", "0"}, {"upgrade", "2"}, {"v", "3.1.0"}, {"module", "17101"}}},
        {"uninstall", [] { UninstallSuccess("3.2.0"); }, {{"error", "4"}, {"v", "3.2.0"}, {"module", "17101"}}},
        {"install failure",
         [&] { InstallFailure(failure, message); },
         {{"error", "1"}, {"a", a}, {"b", b}, {"module", "17101"}}},
        {"upgrade failure",
         [&] { UpgradeFailure("3.1.0", failure, message); },
         {{"error", "1"}, {"upgrade", "3"}, {"v", "3.1.0"}, {"a", a}, {"b", b}, {"module", "17101"}}},
    };
    // Counts the events sent so far, and so the requests the first server must have recorded.
    std::size_t sent = 0;
    for (const auto& c : cases) {
        c.send();
        auto targets = first.Targets();
        // ASSERT stops at the first missing request, so targets.back() is always this event's own.
        ASSERT_THAT(targets, SizeIs(++sent)) << c.name;
        // The first endpoint's path is /n/p.
        EXPECT_EQ(targets.back(), "/n/p?" + Query(c.own)) << c.name;
    }
    // The install success spelled out once: the keys' order and encoding.
    EXPECT_EQ(first.Targets()[1],
              "/n/p?c=" + Processors() +
                  "&d=51175&e=20480&error=0&f=18.04.6+LTS+%28Bionic+Beaver%29"
                  "&g=6f1c3b9e-0d2a-4c55-9a4e-2b7d8c1e5f60&h=10240&language=en_US.UTF-8&m=7936"
                  "&mid=1ad1e21586b3f36ff963454f562d47fd&module=17101&n=2048&os=Ubuntu&product=Zelk&s=2047&u=12"
                  "&version=3.2.0&w=1024");
    // Per event: df for NRVL_DATA, df for NRVL_HOME, free.
    const std::vector<std::vector<std::string>> per_event = {
        {"df", "-m", "/root"}, {"df", "-m", "/tmp"}, {"free", "-m"}};
    const auto argvs = runner_.Argvs();
    // Six events with three commands each: 18.
    ASSERT_EQ(argvs.size(), 3 * sent);
    // Only the first event's commands are spelled out. Each later event repeats the same three.
    EXPECT_EQ(std::vector(argvs.begin(), argvs.begin() + 3), per_event);
}

TEST_F(TelemetryHttpsTest, EmptyValuesAreSentAsEmpty) {
    // An unset LANG gives "language=".
    Server first(kFirstAddress, certs_);
    ::unsetenv("LANG");
    ::unsetenv("NRVL_DATA");
    ::setenv("NRVL_HOME", "/nonexistent", 1);
    // An empty product uid is sent as "g=".
    SetProductIdentity("", kDeviceUid);
    SetHostFacts({});  // before the host check
    // An empty version is sent as "v=".
    SendPing("");
    ASSERT_THAT(first.Targets(), SizeIs(1));
    // With no data directory and a home that does not exist, the keys d, e, h and w are left out
    // altogether. Empty values still appear as "key=".
    EXPECT_EQ(first.Targets()[0], "/n/p?c=" + Processors() +
                                      "&f=&g=&language=&m=7936&mid=1ad1e21586b3f36ff963454f562d47fd&module=zelk&n=2048"
                                      "&os=&product=Zelk&s=2047&u=12&v=&version=3.2.0");
    // No df is run for an unset or missing directory. free alone gives m, n, s and u.
    EXPECT_EQ(runner_.Argvs(), (std::vector<std::vector<std::string>>{{"free", "-m"}}));
}

TEST_F(TelemetryHttpsTest, NothingIsSentWithoutConsent) {
    Server first(kFirstAddress, certs_);
    Server second(kSecondAddress, certs_);
    // Consent is taken away after the fixture has set up a client.
    SetSendTelemetry(false);
    InstallSuccess();
    InstallFailure(Error("x"), "y");
    EXPECT_THAT(first.Targets(), IsEmpty());
    EXPECT_THAT(second.Targets(), IsEmpty());
    // Without consent no figures are gathered either: df and free never run.
    EXPECT_THAT(runner_.calls(), IsEmpty());
}

TEST_F(TelemetryHttpsTest, SecondEndpointOnlyWhenTheFirstIsUnreachable) {
    Server second(kSecondAddress, certs_);  // nothing listens on the first
    test::LogCapture log(Level::kDebug);
    InstallSuccess();
    const std::string query = Query({{"error", "0"}, {"module", "17101"}});
    // The fallback sends the same query to /sed/ping on the second host.
    EXPECT_THAT(second.Targets(), ElementsAre("/sed/ping?" + query));
    EXPECT_THAT(log.lines(), ElementsAre("debug: Reporting telemetry to: https://telemetry.norvalis.com/n/p?" + query,
                                         "debug: Reporting telemetry to: https://ping.norvalis.com/sed/ping?" + query,
                                         "debug: ping time:1970-01-01 00:00:00 +0000 UTC"));
}

// A 500 answer still counts as a response. No fallback is made, and the body is still read as the
// ping time.
TEST_F(TelemetryHttpsTest, AnErrorStatusIsAResponse) {
    Server first(kFirstAddress, certs_, {.status = 500, .body = "1700000000123"});
    Server second(kSecondAddress, certs_);
    test::LogCapture log(Level::kDebug);
    InstallSuccess();
    EXPECT_THAT(first.Targets(), SizeIs(1));
    EXPECT_THAT(second.Targets(), IsEmpty());
    ASSERT_THAT(log.lines(), SizeIs(2));
    // The body 1700000000123 is read as milliseconds: 1700000000 s plus 123 ms, which is
    // 2023-11-14 22:13:20.123 UTC.
    EXPECT_EQ(log.lines()[1], "debug: ping time:2023-11-14 22:13:20.123 +0000 UTC");
}

// An answer cut off within its headers counts as no response, so the second endpoint is asked.
TEST_F(TelemetryHttpsTest, AnAnswerCutOffInItsHeadersIsNoResponse) {
    Server first(kFirstAddress, certs_, {.mode = Server::Mode::kCut});
    Server second(kSecondAddress, certs_, {.body = "1700000000123"});
    test::LogCapture log(Level::kDebug);
    InstallSuccess();
    EXPECT_THAT(first.Targets(), SizeIs(1));
    EXPECT_THAT(second.Targets(), SizeIs(1));
    ASSERT_THAT(log.lines(), SizeIs(3));
    // Two lines report the two requests, and the third gives the second server's time.
    EXPECT_EQ(log.lines()[2], "debug: ping time:2023-11-14 22:13:20.123 +0000 UTC");
}

// At info level the request is still sent, but none of its debug lines are written.
TEST_F(TelemetryHttpsTest, NoDebugLinesAtInfoLevel) {
    Server first(kFirstAddress, certs_, {.body = "1700000000123"});
    test::LogCapture log(Level::kInfo);
    InstallSuccess();
    EXPECT_THAT(first.Targets(), SizeIs(1));
    EXPECT_THAT(log.lines(), IsEmpty());
}

// Only certs_.ca was made trusted in the fixture, so the stranger's certificate fails the
// handshake and the first server records no target.
TEST_F(TelemetryHttpsTest, CertificateOfAnUnknownCaIsRefused) {
    const test::TestCertificates stranger =
        test::MakeCertificates("/root/stranger", {std::string(kFirstEndpointHost), std::string(kSecondEndpointHost)});
    Server first(kFirstAddress, stranger);
    Server second(kSecondAddress, certs_);
    test::LogCapture log(Level::kDebug);
    InstallSuccess();
    EXPECT_THAT(first.Targets(), IsEmpty());
    EXPECT_THAT(second.Targets(), SizeIs(1));

    // Refused on both: the second request's reason, and nothing more. The
    // second host moves to a server of the stranger CA.
    Server second_stranger("127.0.0.3", stranger);
    const std::string hosts = test::Slurp("/etc/hosts");
    // The trailing space in the pattern matches only the address field of the second host's line.
    // The second host name then resolves to 127.0.0.3.
    test::Spit("/etc/hosts", test::Pattern("127\\.0\\.0\\.2 ").Replace(hosts, "127.0.0.3 "));
    // Only the second round's lines are counted below.
    log.Clear();
    InstallSuccess();
    EXPECT_THAT(second_stranger.Targets(), IsEmpty());
    // The two reporting lines and one reason. The first endpoint's refusal is not logged.
    ASSERT_THAT(log.lines(), SizeIs(3));
    EXPECT_THAT(log.lines()[2], ::testing::HasSubstr("certificate")) << log.lines()[2];
}

// A request that gets no answer is given up at its bound, and the bound
// counts as no response: the second endpoint is asked. The stalled server
// records the request only after its TLS handshake, which on a loaded
// machine may outlast a short bound; so a round whose request did not reach
// it is tried again with both bounds doubled, giving the handshake room,
// and every round holds to what the bounds promise whatever the load.
TEST_F(TelemetryHttpsTest, RequestsAreBoundedAndABoundCountsAsNoResponse) {
    using std::chrono::milliseconds;
    // One second server serves every round, so its count grows by one each round.
    Server second(kSecondAddress, certs_);
    std::size_t asked = 0;
    // connect takes 1 s, 2 s, 4 s, 8 s and 16 s. Each round starts a fresh stalled first server,
    // which is destroyed when the round ends.
    for (milliseconds connect(1000);; connect *= 2) {
        Server first(kFirstAddress, certs_, {.mode = Server::Mode::kStall});
        // The request bound is half again the connection bound: 1500 ms for the 1 s round.
        const milliseconds request = connect * 3 / 2;
        // Replaces the fixture's client with one that has these short bounds.
        SetTelemetryClient(HttpsClient(HttpsClientSettings{.connectTimeout = connect, .requestTimeout = request}));
        const auto start = std::chrono::steady_clock::now();
        InstallSuccess();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Giving up at a bound counts as no response, so the second endpoint is asked in every
        // round.
        ASSERT_THAT(second.Targets(), SizeIs(++asked));
        EXPECT_GE(elapsed, connect);
        // The target is recorded only after the handshake, so one target means the connection was
        // made within connect.
        if (first.Targets().size() == 1) {
            // Received and never answered: the request bound ended it, not
            // the connection bound, and not the default one.
            EXPECT_GE(elapsed, request);
            EXPECT_LT(elapsed, HttpsClientSettings{}.requestTimeout);
            break;
        }
        // Checked before doubling. The round at 16 s fails here, so there are at most five rounds.
        ASSERT_LT(connect, std::chrono::seconds(16)) << "no handshake with the stalled server was ever done";
    }
}

TEST_F(TelemetryHttpsTest, InvalidProxyLeavesNoClientForTheRun) {
    Server first(kFirstAddress, certs_);
    ::setenv("https_proxy", "10.0.0.1:3128", 1);
    // StartProductInfo succeeds even though the proxy value has no scheme. It just leaves
    // telemetryState().client empty.
    ASSERT_FALSE(StartProductInfo().failed());  // no product info file: new identifiers
    EXPECT_FALSE(telemetryState().client);
    // Consent is given afterwards, so only the missing client can explain why nothing is sent.
    SetSendTelemetry(true);
    runner_.SetReply([](const Command&) { return RunResult{}; });
    const std::size_t calls_before = runner_.calls().size();  // uuidgen
    InstallSuccess();
    SendPing("3.2.0");
    EXPECT_THAT(first.Targets(), IsEmpty());
    // Without a client, no df or free is run for either event.
    EXPECT_EQ(runner_.calls().size(), calls_before);
}

TEST_F(TelemetryHttpsTest, ThroughAConnectProxy) {
    Server first(kFirstAddress, certs_);
    test::ConnectProxy proxy;
    ::setenv("https_proxy", test::ConnectProxy::kUrl, 1);
    // Made again after https_proxy is set, so the new client is built with the proxy.
    SetTelemetryClient(*HttpClient(false));
    InstallSuccess();
    // The proxy sees exactly one tunnel, to the first host on port 443, and the request itself
    // still reaches the first server through it.
    EXPECT_THAT(proxy.Requests(), ElementsAre("CONNECT telemetry.norvalis.com:443"));
    EXPECT_THAT(first.Targets(), SizeIs(1));
}

TEST_F(TelemetryHttpsTest, NoproxyIgnoresASetProxy) {
    Server first(kFirstAddress, certs_);
    test::ConnectProxy proxy;
    ::setenv("https_proxy", test::ConnectProxy::kUrl, 1);
    ::setenv("noproxy", "1", 1);
    SetTelemetryClient(*HttpClient(false));
    InstallSuccess();
    EXPECT_THAT(proxy.Requests(), IsEmpty());
    EXPECT_THAT(first.Targets(), SizeIs(1));
}

TEST_F(TelemetryHttpsTest, RealDfAndFreeGiveTheKeys) {
    Server first(kFirstAddress, certs_);
    // nullptr selects the real df and free.
    SetRunner(nullptr);  // the real programs, for this case only
    InstallSuccess();
    // Put back before any ASSERT, so a failing check cannot leave the real programs in place for
    // later tests.
    SetRunner(&runner_);
    ASSERT_THAT(first.Targets(), SizeIs(1));
    const std::string target = first.Targets()[0];
    for (const char* key : {"d", "e", "h", "w", "m", "n", "s", "u"}) {
        // Each key must carry digits alone up to the next "&" or the end. For example, "d=51175&"
        // matches.
        EXPECT_TRUE(test::Pattern(std::string("[?&]") + key + "=[0-9]+(&|$)").Found(target)) << key << " in " << target;
    }
}

}  // namespace
}  // namespace zelk::ops
