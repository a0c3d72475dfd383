// OpenJDK 8 through the family's package manager, against the recording
// runner: the exact argv per host and the one log entry of each run.
#include "install/openjdk.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ops/host_facts.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/run_values.h"

namespace zelk::install {
namespace {

using Argv = std::vector<std::string>;
using Lines = std::vector<std::string>;

class OpenJDKTest : public ::testing::Test {
  protected:
    void TearDown() override { test::ResetRunValues(); }
};

// Debian 10 reports the codename bionic and no isRedHat, so it takes the apt argvs like the Ubuntu
// hosts.
const struct Host {
    const char* name;
    ops::HostFacts facts;
} kHosts[] = {
    {"Red Hat 7", {.isRedHat = true, .osMajorVersion = "7"}},
    {"Red Hat 8", {.isRedHat = true, .osMajorVersion = "8"}},
    {"Ubuntu 16.04", {.osCodename = "xenial"}},
    {"Ubuntu 18.04", {.osCodename = "bionic"}},
    {"Debian 10", {.osVersion = "10 (buster)", .osCodename = "bionic"}},
};

// Pairs each free function with its expected argv for each family; on apt, update is an install
// with --only-upgrade.
const struct Operation {
    const char* name;
    std::function<Error()> run;
    Argv redhat, ubuntu;
} kOperations[] = {
    {"install",
     OpenJDK8Install,
     {"yum", "install", "-y", "java-1.8.0-openjdk-headless"},
     {"apt-get", "install", "-y", "openjdk-8-jdk-headless"}},
    {"update",
     OpenJDK8Update,
     {"yum", "update", "-y", "java-1.8.0-openjdk-headless"},
     {"apt-get", "install", "-y", "--only-upgrade", "openjdk-8-jdk-headless"}},
    {"remove",
     OpenJDK8Remove,
     {"yum", "autoremove", "-y", "java-1.8.0-openjdk-headless"},
     {"apt-get", "autoremove", "-y", "openjdk-8-jdk-headless"}},
};

TEST_F(OpenJDKTest, EachOperationRunsOneProgramPerFamilyAndLogsItsOutputAtDebug) {
    for (const auto& host : kHosts) {
        for (const auto& op : kOperations) {
            SCOPED_TRACE(std::string(host.name) + " " + op.name);
            ops::SetHostFacts(host.facts);
            test::RecordingRunner runner;
            // Two-line output, used to show that the whole output becomes a single log entry.
            runner.SetReply([](const ops::Command&) { return ops::RunResult{"Reading lists...\nDone.\n", {}}; });
            test::LogCapture log;
            EXPECT_FALSE(op.run().failed());
            // Exactly one program runs, and only isRedHat chooses which argv.
            EXPECT_EQ(runner.Argvs(), std::vector<Argv>{host.facts.isRedHat ? op.redhat : op.ubuntu});
            // One entry holding both lines; nothing at info level.
            EXPECT_EQ(log.lines(), Lines{"debug: Reading lists...\nDone.\n"});
        }
    }
}

TEST_F(OpenJDKTest, FailureLogsTheOutputAtErrorAndReturnsTheRunsError) {
    const struct {
        const char* name;
        ops::RunResult reply;
    } cases[] = {
        {"exits non-zero", {"E: Unable to locate package openjdk-8-jdk-headless\n", Error("exit status 100")}},
        {"cannot start", {"", Error("exec: \"apt-get\": executable file not found in $PATH")}},
    };
    // kHosts[3] is Ubuntu 18.04, an apt host.
    ops::SetHostFacts(kHosts[3].facts);
    for (const auto& c : cases) {
        for (const auto& op : kOperations) {
            SCOPED_TRACE(std::string(c.name) + " " + op.name);
            test::RecordingRunner runner;
            // Every operation gets the same reply for the case.
            runner.SetReply([&](const ops::Command&) { return c.reply; });
            test::LogCapture log;
            // The run's error text is returned unchanged, whether the program exited non-zero or
            // could not start.
            EXPECT_EQ(op.run().text(), c.reply.error.text());
            // The output is logged at error even when it is empty, so a program that cannot start
            // still logs a bare "error: " line.
            EXPECT_EQ(log.lines(), Lines{"error: " + c.reply.output});
        }
    }
}

}  // namespace
}  // namespace zelk::install
