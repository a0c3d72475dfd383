// The real installer's install command from end to end, each case in a
// sandbox of its own: the sample package on every family, what it runs,
// writes and prints, a console that goes away, the real NGINX and systemd
// checks of what it wrote, and SELinux enforcing on the Red Hat family.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "install/nginx_site.h"
#include "ops/paths.h"
#include "support/install_fixture.h"
#include "support/installer_run.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/run_logs.h"
#include "support/sandbox.h"
#include "support/unit_verify.h"

namespace zelk::test {
namespace {

using ::testing::HasSubstr;

const std::string kTelemetryQuestion =
    "\n\nWould you like to help improve the Zelk installation experience by submitting\n"
    "anonymous installation data to Quarvel?  The submitted information will be\n"
    "sent by the Zelk installer to the Quarvel group in the United States. [Y/n]?";

// The driver's own headlines and timing lines of a whole install, in order.
const Lines kHeadlines = {"INFO Installing Norvalis Zelk version 3.2.0",
                          "INFO Installing Zelk using the following parameters:",
                          "INFO Setting up the system ...",
                          "INFO Time taken N seconds",
                          "INFO Installing the third-party dependencies ...",
                          "INFO   Installing OpenJDK ...",
                          "INFO   OpenJDK installed in N seconds",
                          "INFO   Installing NGINX ...",
                          "INFO   NGINX installed in N seconds",
                          "INFO   Installing RabbitMQ ...",
                          "INFO   RabbitMQ installed in N seconds",
                          "INFO Installing Zelk core services ...",
                          "INFO Zelk core services installed in N seconds",
                          "INFO Installing the Zelk services ...",
                          "INFO Zelk services installed in N seconds",
                          "INFO Installing Zelk tools ...",
                          "INFO Zelk tools installed in N seconds",
                          "INFO Total time taken N seconds"};

// --- A whole install on every family, skipping or answering the prompts ---

struct Whole {
    Host host;
    bool answer;  // answer the prompts on standard input instead of ZELK_SKIP_EULA=yes
};

void PrintTo(const Whole& w, std::ostream* os) { *os << w.host.name << (w.answer ? "Answering" : "Skipping"); }

class WholeInstallTest : public InstallTest, public ::testing::WithParamInterface<Whole> {};

TEST_P(WholeInstallTest, InstallsTheSamplePackage) {
    const Whole& w = GetParam();
    Use(w.host);
    // Answering: the agreement accepted, telemetry refused.
    RunOutcome result = w.answer ? Run({"install"}, {.input = "y\nno\n"}) : InstallSkippingPrompts();
    const bool telemetry = !w.answer;

    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Calls(), ExpectedCalls(w.host, BrokerPassword(), telemetry));
    // The environment lines hold for every program from the host's
    // preparation on, OpenJDK's installation the first of them.
    bool prepared = false;
    for (const StandInCall& call : box().standins().Calls()) {
        const std::string package = call.argv.size() > 2 ? call.argv[2] : "";
        prepared = prepared || package.starts_with("java-1.8.0") || package.starts_with("openjdk-8");
        EXPECT_EQ(call.env.at("NRVL_HOME"), prepared ? std::optional<std::string>(kSampleHome) : std::nullopt)
            << call.program;
    }
    EXPECT_TRUE(prepared);
    ExpectInstalled(telemetry);

    // The console: the banner, the dialogue, then every line of the run log.
    const std::string log = RunLog();
    const std::string dialogue = w.answer ? kAgreement + kTelemetryQuestion + "Zelk telemetry disabled\n" : "";
    EXPECT_EQ(StripSpinner(result.out), kSampleBanner + dialogue + log);

    Lines headlines;
    for (const std::string& line : LogEntries(log)) {
        if (line.find("N seconds") != std::string::npos ||
            std::find(kHeadlines.begin(), kHeadlines.end(), line) != kHeadlines.end()) {
            headlines.push_back(line);
        }
    }
    EXPECT_EQ(headlines, kHeadlines);
    // Nothing went wrong on the way.
    for (const std::string& line : LogEntries(log)) {
        EXPECT_FALSE(line.starts_with("WARNING") || line.starts_with("ERROR")) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, WholeInstallTest,
                         ::testing::Values(Whole{kCentos7, false}, Whole{kCentos7, true}, Whole{kRhel86, false},
                                           Whole{kRhel86, true}, Whole{kUbuntu1804, false}, Whole{kUbuntu1804, true},
                                           Whole{kDebian10, false}, Whole{kDebian10, true}),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// The console goes away after five lines (a pager quit, a "head"): the
// install still runs to its end and its run log holds every line, the same
// lines as an install whose console stayed.
TEST_F(InstallTest, AConsoleThatGoesAwayStopsNothing) {
    Use(kUbuntu1804);
    const std::unique_ptr<Sandbox> unpiped = box().Copy();
    RunOutcome normal = RunInstallerInPackage(*unpiped, {"install"}, {.env = {"ZELK_SKIP_EULA=yes"}});
    ASSERT_EQ(normal.status, 0) << normal.out;

    RunOutcome result = RunScriptInPackage(box(), R"(
        { ZELK_SKIP_EULA=yes "$1" install; echo "$?" >/run/status; } | head -n 5 >/run/head
        cat /run/status
    )");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "0\n");
    const std::string head = box().ReadFile("/run/head");
    EXPECT_EQ(head.substr(0, kSampleBanner.size()), kSampleBanner);
    EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 5);
    ExpectInstalled(/*telemetry=*/true);

    // The lines but for the run log's name, which holds the start time.
    const auto entries = [](const std::string& log) {
        Lines lines = LogEntries(log);
        for (std::string& line : lines) line = MaskRunLog(line);
        return lines;
    };
    EXPECT_EQ(entries(RunLog()), entries(OneRunLog(*unpiped)));
}

// --- Real programs check what the install wrote ---

// The one install that makes its own Diffie-Hellman parameters, with the
// real openssl; the real NGINX then loads them with the rest.
TEST_F(InstallTest, RealNginxAndSystemdAcceptWhatTheInstallWrote) {
    Use(kUbuntu1804, /*dhParams=*/false);
    // The site with every part: the portal on port 80 and the broker's
    // management interface.
    RunOutcome result =
        Run({"install", "-http", "-amqp", "-rabbitmq.password=Broker-Pass1"}, {.env = {"ZELK_SKIP_EULA=yes"}});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_THAT(RunLog(), HasSubstr("Creating Diffie-Hellman parameters file: /etc/ssl/certs/dhparam.pem"));
    EXPECT_EQ(box().ReadFile(ops::kNginxSiteFile),
              install::zelkConf(kSampleHome + "/portal_vk", kSampleHome + "/event_schema", true, true));
    EXPECT_EQ(BrokerPassword(), "Broker-Pass1");

    RunOutcome nginx = box().Run(
        {"sh", "-c",
         "mkdir -p /root/nginx /var/lib/nginx && exec /usr/sbin/nginx -t -p /root/nginx/ -c /etc/nginx/nginx.conf"});
    EXPECT_EQ(nginx.status, 0) << nginx.out << nginx.err;
    EXPECT_THAT(nginx.err, HasSubstr("test is successful"));

    for (const char* unit : kUnitNames) {
        UnitVerifyResult verified = VerifyUnit(box(), std::string("/lib/systemd/system/") + unit);
        EXPECT_EQ(verified.status, 0) << unit << ": " << verified.output;
        EXPECT_EQ(verified.output, "") << unit;
    }
}

// --- SELinux enforcing on the Red Hat family ---

TEST_F(InstallTest, SelinuxEnforcingOnRedHatEnablesTheServicesWithoutStartingThem) {
    Use(kRhel86);
    box().standins().AddRule({.program = "getenforce", .output = "Enforcing\n"});
    RunOutcome result = InstallSkippingPrompts();
    EXPECT_EQ(result.status, 0) << result.out;

    Lines calls = Calls();
    const auto reload = std::find(calls.begin(), calls.end(), "systemctl daemon-reload");
    ASSERT_NE(reload, calls.end());
    // Success telemetry is still sent: the call of free.
    EXPECT_EQ(Lines(reload, calls.end()),
              (Lines{"systemctl daemon-reload", "getenforce", "systemctl enable logback_vk.service",
                     "systemctl enable schema_vk.service", "systemctl enable launcher_vk.service",
                     "systemctl enable nginx.service", "free -m"}));

    Lines warnings;
    for (const std::string& line : LogEntries(RunLog())) {
        if (line.starts_with("WARNING") || line.starts_with("ERROR")) warnings.push_back(line);
    }
    EXPECT_EQ(warnings,
              (Lines{"WARNING SELinux is enabled. Please refer to the documentation to configure SELinux.",
                     "WARNING Zelk services will not be started because Red Hat SELinux is enabled. Please refer to "
                     "the documentation and start the services."}));
    EXPECT_EQ(LogEntries(RunLog()).back(), "INFO   To " + kSampleLog + "/" + RunLogs()[0]);
}

}  // namespace
}  // namespace zelk::test
