// The NGINX upgrade decision and the package upgrade, against the recording
// runner: the listing pipeline's output decides, the shipped file upgrades.
#include "install/nginx_upgrade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/host_facts.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/run_values.h"

namespace zelk::install {
namespace {

using Argvs = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

const ops::HostFacts kRedHat7{.isRedHat = true, .osMajorVersion = "7"};
const ops::HostFacts kRedHat8{.isRedHat = true, .osMajorVersion = "8"};
const ops::HostFacts kBionic{.osCodename = "bionic"};
// Runs through sh -c so that the pipe and the 2>&1 take effect: stderr is merged into grep's
// input, and apt lists only installed packages.
const std::vector<std::string> kAptListing = {"sh", "-c", "apt list nginx --installed 2>&1|grep nginx"};
const std::vector<std::string> kYumListing = {"sh", "-c", "yum list nginx 2>&1|grep nginx"};
const std::string kChecking = "info:     Checking NGINX version";

// The decision's log line; the available version is 1.18.0 in every case, and found is empty when
// no version was read.
std::string Outcome(const std::string& found, bool upgrade) {
    return "info:     NGINX: found version: " + found +
           ", available version: 1.18.0. Upgrade: " + (upgrade ? "true" : "false");
}

class NginxUpgradeTest : public ::testing::Test {
  protected:
    void TearDown() override { test::ResetRunValues(); }
};

TEST_F(NginxUpgradeTest, FoundVersionAgainstTheShippedOneDecides) {
    // Cases show the parse: the yum epoch "1:" and the release suffix are dropped, and the first
    // version found wins, while the WARNING line and the later nginx-common line are ignored.
    const struct {
        const char* name;
        ops::HostFacts host;
        ops::RunResult listing;
        std::string found;
        // Upgrade only when the found version is older or missing; "1.18" counts as equal to
        // 1.18.0, and a newer version is left alone.
        bool upgrade;
    } cases[] = {
        {"same version", kBionic, {"nginx/now 1.18.0-1~bionic amd64 [installed,local]\n", {}}, "1.18.0", false},
        {"older", kBionic, {"nginx/bionic,now 1.16.1-1~bionic amd64 [installed]\n", {}}, "1.16.1", true},
        {"older on Red Hat", kRedHat7, {"nginx.x86_64   1:1.14.0-1.el7_4.ngx   @nginx\n", {}}, "1.14.0", true},
        {"newer", kRedHat8, {"nginx.x86_64   1.19.0-1.el8.ngx   @nginx\n", {}}, "1.19.0", false},
        {"two parts equal three", kBionic, {"nginx 1.18 [installed]\n", {}}, "1.18", false},
        {"first listed line decides",
         kBionic,
         {"WARNING: apt does not have a stable CLI interface.\nnginx/now 1.20.1 amd64\nnginx-common 1.14.0\n", {}},
         "1.20.1",
         false},
        {"nothing listed", kBionic, {"", Error("exit status 1")}, "", true},
        {"listed without a version", kBionic, {"nginx: not found\n", {}}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ops::SetHostFacts(c.host);
        test::RecordingRunner runner;
        // Every run gets the case's listing, and the listing is the only program these cases
        // expect to run.
        runner.SetReply([&](const ops::Command&) { return c.listing; });
        test::LogCapture log;
        // A failed listing ("nothing listed") leaves found empty, and the decision is still to
        // upgrade.
        EXPECT_EQ(needUpgradeNginx(), c.upgrade);
        // Only isRedHat chooses the listing, so Debian and both Ubuntu releases use the apt one.
        EXPECT_EQ(runner.Argvs(), Argvs{c.host.isRedHat ? kYumListing : kAptListing});
        EXPECT_EQ(log.lines(), (Lines{kChecking, Outcome(c.found, c.upgrade)}));
    }
}

// The package file follows the family: Red Hat takes el7 or el8 from osMajorVersion, and apt takes
// the codename, so Debian 10 with codename bionic installs the bionic package.
TEST_F(NginxUpgradeTest, UpgradesFromTheShippedPackagePerFamily) {
    const struct {
        const char* name;
        ops::HostFacts host;
        std::vector<std::string> listing, upgrade;
        // Only the apt upgrades log an "Upgrading" line; Red Hat's yum upgrade logs nothing before
        // its output.
        Lines before;  // logged between the decision and the package tool's output
    } cases[] = {
        {"Red Hat 7", kRedHat7, kYumListing, {"yum", "upgrade", "-y", "./rpms/nginx-1.18.0-1.el7.ngx.x86_64.rpm"}, {}},
        {"Red Hat 8", kRedHat8, kYumListing, {"yum", "upgrade", "-y", "./rpms/nginx-1.18.0-1.el8.ngx.x86_64.rpm"}, {}},
        {"Ubuntu 16.04",
         {.osCodename = "xenial"},
         kAptListing,
         {"apt-get", "install", "-y", "./pkgs/nginx_1.18.0-1~xenial_amd64.deb"},
         {"debug: Upgrading ./pkgs/nginx_1.18.0-1~xenial_amd64.deb"}},
        {"Debian 10",
         {.osVersion = "10 (buster)", .osCodename = "bionic"},
         kAptListing,
         {"apt-get", "install", "-y", "./pkgs/nginx_1.18.0-1~bionic_amd64.deb"},
         {"debug: Upgrading ./pkgs/nginx_1.18.0-1~bionic_amd64.deb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ops::SetHostFacts(c.host);
        test::RecordingRunner runner;
        // The listing reports 1.16.1, older than 1.18.0, so the upgrade always runs; its output is
        // logged at debug with the line feed kept.
        runner.SetReply([](const ops::Command& command) {
            if (command.program == "sh") return ops::RunResult{"nginx 1.16.1\n", {}};
            return ops::RunResult{"Upgraded.\n", {}};
        });
        test::LogCapture log;
        Result<bool> upgraded = UpgradeNginx();
        ASSERT_TRUE(upgraded);
        // The value is true because a package tool ran.
        EXPECT_TRUE(*upgraded);
        EXPECT_EQ(runner.Argvs(), (Argvs{c.listing, c.upgrade}));
        Lines expected = {kChecking, Outcome("1.16.1", true)};
        expected.insert(expected.end(), c.before.begin(), c.before.end());
        expected.push_back("debug: Upgraded.\n");
        EXPECT_EQ(log.lines(), expected);
    }
}

TEST_F(NginxUpgradeTest, CurrentPackageRunsNoPackageTool) {
    ops::SetHostFacts(kRedHat7);
    test::RecordingRunner runner;
    runner.SetReply([](const ops::Command&) { return ops::RunResult{"nginx.x86_64 1.18.0-1.el7.ngx @nginx\n", {}}; });
    test::LogCapture log;
    Result<bool> upgraded = UpgradeNginx();
    ASSERT_TRUE(upgraded);
    // False means the listing found the shipped version and no package tool ran.
    EXPECT_FALSE(*upgraded);
    EXPECT_EQ(runner.Argvs(), Argvs{kYumListing});
    EXPECT_EQ(log.lines(), (Lines{kChecking, Outcome("1.18.0", false)}));
}

TEST_F(NginxUpgradeTest, FailedUpgradeLogsItsOutputAtErrorAndReturnsTheError) {
    ops::SetHostFacts(kBionic);
    test::RecordingRunner runner;
    runner.SetReply([](const ops::Command& command) {
        // The listing fails, which still leads to an upgrade, and then apt-get fails as well.
        if (command.program == "sh") return ops::RunResult{"", Error("exit status 1")};
        return ops::RunResult{"E: dpkg was interrupted\n", Error("exit status 100")};
    });
    test::LogCapture log;
    Result<bool> upgraded = UpgradeNginx();
    ASSERT_FALSE(upgraded);
    // The package tool's error comes back as the Result's error, and its output is logged at
    // error.
    EXPECT_EQ(upgraded.error().text(), "exit status 100");
    EXPECT_EQ(log.lines(),
              (Lines{kChecking, Outcome("", true), "debug: Upgrading ./pkgs/nginx_1.18.0-1~bionic_amd64.deb",
                     "error: E: dpkg was interrupted\n"}));
}

}  // namespace
}  // namespace zelk::install
