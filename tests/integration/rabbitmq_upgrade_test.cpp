// Runs inside a sandbox, since an Erlang upgrade on the Ubuntu family writes
// the pin file under /etc; the recording runner answers for the package
// listings and tools.
#include "install/rabbitmq_upgrade.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rabbitmq_fixture.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/spawn.h"

namespace zelk::install {
namespace {

// Adds nothing to RabbitMQHostTest.
class RabbitMQUpgradeTest : public RabbitMQHostTest {};

// Each listing runs through sh -c as a pipeline, so grep finding no line turns into the command's
// failure. Host reproduces that failure when it is given nullopt.
const std::string kYumRabbitMQ = "yum list rabbitmq-server 2>&1|grep rabbitmq-server";
const std::string kYumErlang = "yum list erlang 2>&1|grep erlang";
// Only the two RabbitMQ pipelines contain "rabbitmq-server", and Host routes on that substring.
const std::string kAptRabbitMQ = "apt list rabbitmq-server --installed 2>&1|grep rabbitmq-server";
const std::string kAptErlang = "apt list esl-erlang --installed 2>&1|grep esl-erlang";
// On the Ubuntu family this .deb is installed either alone or together with esl-erlang, in one
// command.
const std::string kDeb = "./pkgs/rabbitmq-server_3.8.3-1_all.deb";

// What the host's package listing shows for each component; nullopt: grep
// finds no line and the pipeline fails.
struct Listing {
    std::optional<std::string> rabbitmq;
    std::optional<std::string> erlang;
};

// Answers the listing pipelines from listing and every other run with Echo.
test::RecordingRunner::Reply Host(const Listing& listing) {
    // The listing is captured by value, so the reply keeps working after the case it came from.
    return [listing](const ops::Command& command) {
        if (command.program != "sh") return Echo(command);
        // args is {"-c", pipeline}, so at(1) is the pipeline text.
        const auto& shown =
            command.args.at(1).find("rabbitmq-server") != std::string::npos ? listing.rabbitmq : listing.erlang;
        // Empty output with exit status 1, as grep gives when it matches nothing.
        if (!shown) return ops::RunResult{"", Error("exit status 1")};
        return ops::RunResult{*shown, Error()};
    };
}

// The two info lines of one version check.
Lines Checked(const std::string& component, const std::string& found, const std::string& available, bool upgrade) {
    // fmt prints the bool as "true" or "false". The four spaces after "info:" are part of the
    // expected text.
    return {"info:     Checking " + component + " version",
            fmt::format("info:     {}: found version: {}, available version: {}. Upgrade: {}", component, found,
                        available, upgrade)};
}

// The decisions and what they run, on each family; the log shows both the
// versions found and the ones compared with.
TEST_F(RabbitMQUpgradeTest, UpgradesOnlyWhatIsOlderThanShipped) {
    // RabbitMQ's version decides whether anything runs at all. Erlang is checked only after
    // RabbitMQ is found older, and it is upgraded before RabbitMQ.
    const struct {
        std::string name;
        ops::HostFacts facts;
        Listing listing;
        Argvs argvs;
        Lines log;
        bool upgraded;
        bool pinned;
    } cases[] = {
        {"Red Hat 8: Erlang 22.3.4.7 is older than the el8 file",
         kRedHat8,
         {"rabbitmq-server.noarch   3.8.1-1.el8   @System\n", "erlang.x86_64   22.3.4.7-1.el8   @System\n"},
         {{"sh", "-c", kYumRabbitMQ},
          {"sh", "-c", kYumErlang},
          {"yum", "upgrade", "-y", "./rpms/erlang-22.3.4.10-1.el8.x86_64.rpm"},
          {"yum", "install", "-y", "./rpms/rabbitmq-server-3.8.3-1.el8.noarch.rpm"}},
         Join(Join(Checked("RabbitMQ", "3.8.1", "3.8.3", true), Checked("Erlang", "22.3.4.7", "22.3.4.10", true)),
              {"debug: upgrading Erlang", "debug: yum upgrade\n", "debug: Upgrading RabbitMQ Server",
               "debug: yum install\n"}),
         true,
         false},
        {"Red Hat 7: Erlang 22.3.4.7 is the el7 file's",
         kRedHat7,
         {"rabbitmq-server.noarch   3.8.2-1.el7   @System\n", "erlang.x86_64   22.3.4.7-1.el7   @System\n"},
         {{"sh", "-c", kYumRabbitMQ},
          {"sh", "-c", kYumErlang},
          {"yum", "install", "-y", "./rpms/rabbitmq-server-3.8.3-1.el7.noarch.rpm"}},
         Join(Join(Checked("RabbitMQ", "3.8.2", "3.8.3", true), Checked("Erlang", "22.3.4.7", "22.3.4.7", false)),
              {"debug: Upgrading RabbitMQ Server", "debug: yum install\n"}),
         true,
         false},
        {"Red Hat 7: nothing listed, both installed",
         kRedHat7,
         {std::nullopt, std::nullopt},
         {{"sh", "-c", kYumRabbitMQ},
          {"sh", "-c", kYumErlang},
          {"yum", "upgrade", "-y", "./rpms/erlang-22.3.4.7-1.el7.x86_64.rpm"},
          {"yum", "install", "-y", "./rpms/rabbitmq-server-3.8.3-1.el7.noarch.rpm"}},
         Join(Join(Checked("RabbitMQ", "", "3.8.3", true), Checked("Erlang", "", "22.3.4.7", true)),
              {"debug: upgrading Erlang", "debug: yum upgrade\n", "debug: Upgrading RabbitMQ Server",
               "debug: yum install\n"}),
         true,
         false},
        {"Ubuntu: esl-erlang 1:22.3.4.9-1 is past the pinned 22.3",
         kUbuntu16,
         {"rabbitmq-server/now 3.8.2-1 all [installed,local]\n",
          "esl-erlang/now 1:22.3.4.9-1 amd64 [installed,local]\n"},
         {{"sh", "-c", kAptRabbitMQ}, {"sh", "-c", kAptErlang}, {"apt-get", "install", "-y", kDeb}},
         Join(Join(Checked("RabbitMQ", "3.8.2", "3.8.3", true), Checked("Erlang", "22.3.4.9", "22.3", false)),
              {"debug: Upgrading RabbitMQ Server", "debug: apt-get install\n"}),
         true,
         false},
        {"Debian 10: Erlang 21 goes up with RabbitMQ in one command",
         kDebian10,
         {"rabbitmq-server/now 3.8.2-1 all [installed,local]\n",
          "esl-erlang/now 1:21.3.8.17-1 amd64 [installed,upgradable to: 1:22.3.4.9-1]\n"},
         {{"sh", "-c", kAptRabbitMQ},
          {"sh", "-c", kAptErlang},
          {"apt-get", "update"},
          {"apt-get", "install", "-y", kDeb, "esl-erlang"}},
         Join(Join(Checked("RabbitMQ", "3.8.2", "3.8.3", true), Checked("Erlang", "21.3.8.17", "22.3", true)),
              {"debug: Prepare for Erlang upgrade", "debug: apt-get update\n", "debug: Upgrading RabbitMQ Server",
               "debug: apt-get install\n"}),
         true,
         true},
        {"Red Hat 8: RabbitMQ current, Erlang old: nothing runs",
         kRedHat8,
         {"rabbitmq-server.noarch   3.8.3-1.el8   @System\n", "erlang.x86_64   21.3.8.1-1.el8   @System\n"},
         {{"sh", "-c", kYumRabbitMQ}},
         Checked("RabbitMQ", "3.8.3", "3.8.3", false),
         false,
         false},
        {"Ubuntu: RabbitMQ current, Erlang old: nothing runs",
         kUbuntu16,
         {"rabbitmq-server/now 3.8.3-1 all [installed,local]\n", "esl-erlang/now 1:21.3.8.17-1 amd64\n"},
         {{"sh", "-c", kAptRabbitMQ}},
         Checked("RabbitMQ", "3.8.3", "3.8.3", false),
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseHost(c.facts);
        test::RecordingRunner runner;
        runner.SetReply(Host(c.listing));
        test::LogCapture log;

        // The value says whether anything was upgraded. The error is only read when the result is
        // not ok.
        Result<bool> upgraded = UpgradeRabbitMQ();
        ASSERT_TRUE(upgraded.ok()) << upgraded.error().text();
        EXPECT_EQ(*upgraded, c.upgraded);
        EXPECT_EQ(runner.Argvs(), c.argvs);
        EXPECT_EQ(log.lines(), c.log);
        // Only the Debian case writes the pin, and then with the fixture's text and mode 0644.
        EXPECT_EQ(fs::exists(kPinFile), c.pinned);
        if (c.pinned) {
            EXPECT_EQ(test::Slurp(kPinFile), kPinText);
            EXPECT_EQ(test::ModeOf(kPinFile), 0644u);
        }
    }
}

TEST_F(RabbitMQUpgradeTest, FirstFailureEndsTheUpgrade) {
    // Bare "name version" lines still parse: the epoch is dropped from "1:21.3", leaving 21.3.
    const Listing old_both = {"rabbitmq-server 3.8.1\n", "esl-erlang 1:21.3\n"};
    const Listing old_rabbitmq = {"rabbitmq-server 3.8.1\n", "esl-erlang 1:22.3.4.9\n"};
    const Lines both_checks =
        Join(Checked("RabbitMQ", "3.8.1", "3.8.3", true), Checked("Erlang", "21.3", "22.3", true));
    const struct {
        std::string name;
        ops::HostFacts facts;
        Listing listing;
        bool pin_dir;
        std::string program;  // fails on its call-th run; "" = nothing fails
        int call;
        Argvs argvs;  // after the listings
        Lines log;
        std::string error;
    } cases[] = {
        {.name = "Red Hat: the Erlang upgrade",
         .facts = kRedHat7,
         .listing = old_both,
         .pin_dir = true,
         .program = "yum",
         .call = 1,
         .argvs = {{"yum", "upgrade", "-y", "./rpms/erlang-22.3.4.7-1.el7.x86_64.rpm"}},
         .log = Join(Join(Checked("RabbitMQ", "3.8.1", "3.8.3", true), Checked("Erlang", "21.3", "22.3.4.7", true)),
                     {"debug: upgrading Erlang", "error: E: failed\n"}),
         .error = "exit status 1"},
        {.name = "Red Hat: RabbitMQ after Erlang was upgraded",
         .facts = kRedHat8,
         .listing = old_both,
         .pin_dir = true,
         .program = "yum",
         .call = 2,
         .argvs = {{"yum", "upgrade", "-y", "./rpms/erlang-22.3.4.10-1.el8.x86_64.rpm"},
                   {"yum", "install", "-y", "./rpms/rabbitmq-server-3.8.3-1.el8.noarch.rpm"}},
         .log = Join(Join(Checked("RabbitMQ", "3.8.1", "3.8.3", true), Checked("Erlang", "21.3", "22.3.4.10", true)),
                     {"debug: upgrading Erlang", "debug: yum upgrade\n", "debug: Upgrading RabbitMQ Server",
                      "error: E: failed\n"}),
         .error = "exit status 1"},
        {.name = "Ubuntu: the package list refresh",
         .facts = kUbuntu16,
         .listing = old_both,
         .pin_dir = true,
         .program = "apt-get",
         .call = 1,
         .argvs = {{"apt-get", "update"}},
         .log = Join(both_checks, {"debug: Prepare for Erlang upgrade", "error: E: failed\n"}),
         .error = "exit status 1"},
        {.name = "Ubuntu: the pin file",
         .facts = kDebian10,
         .listing = old_both,
         .pin_dir = false,
         .argvs = {{"apt-get", "update"}},
         .log = Join(both_checks, {"debug: Prepare for Erlang upgrade", "debug: apt-get update\n"}),
         .error = "open /etc/apt/preferences.d/erlang: no such file or directory"},
        {.name = "Ubuntu: RabbitMQ alone",
         .facts = kUbuntu16,
         .listing = old_rabbitmq,
         .pin_dir = true,
         .program = "apt-get",
         .call = 1,
         .argvs = {{"apt-get", "install", "-y", kDeb}},
         .log = Join(Join(Checked("RabbitMQ", "3.8.1", "3.8.3", true), Checked("Erlang", "22.3.4.9", "22.3", false)),
                     {"debug: Upgrading RabbitMQ Server", "error: E: failed\n"}),
         .error = "exit status 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseHost(c.facts, c.pin_dir);
        test::RecordingRunner runner;
        runner.SetReply(Host(c.listing));
        if (!c.program.empty()) runner.FailCall(c.program, c.call, "E: failed\n", "exit status 1");
        test::LogCapture log;

        Result<bool> upgraded = UpgradeRabbitMQ();
        ASSERT_FALSE(upgraded.ok());
        EXPECT_EQ(upgraded.error().text(), c.error);
        const Argvs argvs = runner.Argvs();
        ASSERT_GE(argvs.size(), 2u);
        // Every case here has RabbitMQ older, so both listings run. The ASSERT above keeps begin()
        // + 2 inside the list.
        EXPECT_EQ(Argvs(argvs.begin() + 2, argvs.end()), c.argvs);
        EXPECT_EQ(log.lines(), c.log);
    }
}

// Removal runs each step whatever the earlier ones gave, and reports true only when all succeeded.
TEST_F(RabbitMQUpgradeTest, RemovalRunsEveryStepAndTellsWhetherAllSucceeded) {
    const Argvs red_hat = {{"yum", "autoremove", "-y", "rabbitmq-server"},
                           {"rm", "-fr", "/etc/rabbitmq", "/var/lib/rabbitmq"},
                           {"yum", "autoremove", "-y", "erlang"}};
    const Argvs ubuntu = {{"apt", "autoremove", "--purge", "rabbitmq*", "erlang*", "esl-erlang*", "-y"},
                          {"apt-get", "remove", "-y", "socat"}};
    // A failed removal step logs its output and its error, both at warning level.
    const Lines failed = {"warning: No match for argument\n", "warning: exit status 1"};
    const struct {
        std::string name;
        ops::HostFacts facts;
        std::vector<std::pair<std::string, int>> failing;  // program and its call
        Argvs argvs;
        Lines log;
        bool removed;
    } cases[] = {
        {"Red Hat",
         kRedHat7,
         {},
         red_hat,
         {"debug: yum autoremove\n", "debug: rm -fr\n", "debug: yum autoremove\n"},
         true},
        {"Red Hat, rm fails",
         kRedHat8,
         {{"rm", 1}},
         red_hat,
         Join(Join({"debug: yum autoremove\n"}, failed), {"debug: yum autoremove\n"}),
         false},
        {"Red Hat, already removed: every step fails",
         kRedHat8,
         {{"yum", 1}, {"rm", 1}, {"yum", 2}},
         red_hat,
         Join(Join(failed, failed), failed),
         false},
        {"Ubuntu", kUbuntu16, {}, ubuntu, {"debug: apt autoremove\n", "debug: apt-get remove\n"}, true},
        {"Debian 10, apt fails", kDebian10, {{"apt", 1}}, ubuntu, Join(failed, {"debug: apt-get remove\n"}), false},
        {"Ubuntu, socat's removal fails",
         kUbuntu16,
         {{"apt-get", 1}},
         ubuntu,
         Join({"debug: apt autoremove\n"}, failed),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ops::SetHostFacts(c.facts);
        test::RecordingRunner runner;
        runner.SetReply(Echo);
        for (const auto& [program, call] : c.failing) {
            runner.FailCall(program, call, "No match for argument\n", "exit status 1");
        }
        test::LogCapture log;

        // Returns a bool, not an error. Failures appear only as warnings in the log.
        EXPECT_EQ(RabbitMQRemove(), c.removed);
        EXPECT_EQ(runner.Argvs(), c.argvs);
        EXPECT_EQ(log.lines(), c.log);
    }
}

}  // namespace
}  // namespace zelk::install
