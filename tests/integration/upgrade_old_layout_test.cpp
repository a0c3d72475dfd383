// The real installer's upgrade in a sandbox of an installation of the old
// 1.3 layout, which it removes and installs afresh with the old keys file
// and broker account.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/installer_run.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/sandbox.h"
#include "support/upgrade_fixture.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// An installation of the old 1.3 layout, as it is found on the host.
struct OldLayout {
    const char* name;
    HostKind host;
    Argvs removal;  // the old layout's package removal
    Argvs openjdk;  // each OpenJDK 8 installation
    bool amqp;      // the old site file's /amqp location outlives the removal
    Lines started;  // the service start's info lines
};

void PrintTo(const OldLayout& layout, std::ostream* os) { *os << layout.name; }

class OldLayoutUpgradeTest : public UpgradeTest, public ::testing::WithParamInterface<OldLayout> {
  protected:
    // The layout's host, on the Red Hat family with SELinux enforcing: the
    // services are enabled there, not started.
    void UseLayoutHost() {
        Use(GetParam().host);
        if (GetParam().host.family == Family::kRedHat) {
            box().standins().AddRule({.program = "getenforce", .output = "Enforcing\n"});
        }
    }
};

TEST_P(OldLayoutUpgradeTest, IsRemovedAndInstalledAfreshWithItsKeysAndBroker) {
    const OldLayout& layout = GetParam();
    UseLayoutHost();
    Installed13();
    Release("3.2.0");

    RunOutcome result = Run({"upgrade"});
    ASSERT_EQ(result.status, 0) << result.out;

    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    const std::string backup = Backups()[0];
    EXPECT_THAT(backup, ::testing::StartsWith(kSampleHome + "-1.3.5-"));
    // The keys file went into the backup and came back.
    EXPECT_EQ(box().ReadFile(backup + "/keys"), kKeysText);
    EXPECT_EQ(box().ReadFile(kKeys), kKeysText);
    EXPECT_EQ(box().ReadFile(backup + "/ssl-cert.conf"), kSnippetText);
    EXPECT_EQ(box().ReadFile(kSnippet), kSnippetText);
    EXPECT_EQ(box().ReadFile(backup + "/bin/launcher"), "#!/bin/sh\n");
    EXPECT_FALSE(box().Exists("/var/www/html"));
    EXPECT_FALSE(box().Exists("/opt/norvalis/repo"));
    EXPECT_THAT(box().ReadFile("/etc/environment"), Not(HasSubstr("NORVALIS_LOCAL_REPOSITORY")));

    // The user deleted and made again as a system user.
    RunOutcome id = box().Run({"id", "-u", "zelk"});
    EXPECT_EQ(id.status, 0);
    EXPECT_NE(id.out, "1500\n");
    RunOutcome owner = box().Run({"stat", "-c", "%U", kSampleHome});
    EXPECT_EQ(owner.out, "zelk\n");

    std::set<std::string> package_tools = {"yum", "apt", "apt-get", "dpkg"};
    const Argvs packages = CallsOf(package_tools);
    ASSERT_FALSE(packages.empty());
    EXPECT_EQ(packages.front(), layout.removal.front());
    EXPECT_EQ(std::count(packages.begin(), packages.end(), layout.openjdk.front()), 2);

    const Argvs broker = CallsOf({"rabbitmqctl"});
    EXPECT_THAT(broker, Contains(Argvs::value_type{"rabbitmqctl", "add_vhost", "zelkvh"}));
    EXPECT_THAT(broker, Contains(Argvs::value_type{"rabbitmqctl", "add_user", "zelk13", kClear}));
    EXPECT_THAT(broker, Contains(Argvs::value_type{"rabbitmqctl", "set_cluster_name", "zelk"}));
    // Asked after the removal, which on the Red Hat family takes /etc/nginx with it.
    EXPECT_EQ(box().ReadFile("/etc/nginx/conf.d/zelk.conf").find("location /amqp") != std::string::npos, layout.amqp);
    EXPECT_THAT(result.out, Not(HasSubstr(kClear)));
    const std::string run_log = RunLog();
    const std::string log_name = RunLogs().at(0);
    EXPECT_THAT(run_log, Not(HasSubstr(kClear)));

    // The info lines of the flow, without those of the services and the
    // migration that the current layout shares.
    Lines flow;
    bool shared = false;
    for (const std::string& line : LogEntries(run_log)) {
        if (line == "INFO   launcher_vk, version 2.0.1-17") shared = true;
        if (line == "INFO Installing the third-party dependencies ...") shared = false;
        if (!shared && line.starts_with("INFO ")) flow.push_back(line);
    }
    ASSERT_GE(flow.size(), 22u);
    EXPECT_EQ(
        Lines(flow.begin(), flow.begin() + 22),
        Joined({{"INFO Upgrading Zelk 1.3.5 to version 3.2.0"},
                kStopped,
                {"INFO Rename " + kSampleHome + " -> " + backup, "INFO Removing Zelk v1.3.5 ...",
                 "INFO   Installing OpenJDK ...", "INFO   OpenJDK installed in N seconds", "INFO Time taken N seconds",
                 "INFO Installing the third-party dependencies ...", "INFO   Installing OpenJDK ...",
                 "INFO   OpenJDK installed in N seconds", "INFO   Installing NGINX ...",
                 "INFO   NGINX installed in N seconds", "INFO   Installing RabbitMQ ...",
                 "INFO Restarting rabbitmq-server.service", "INFO   RabbitMQ installed in N seconds",
                 "INFO Copy " + backup + "/ssl-cert.conf", "INFO   To " + kSnippet}}));
    flow.erase(flow.begin(), flow.begin() + 22);
    Lines closing = layout.started;
    closing.insert(closing.end(), {"INFO Total time taken N seconds", "INFO Copy " + log_name,
                                   "INFO   To /var/log/norvalis/" + log_name});
    EXPECT_EQ(flow, closing);
}

// An old-layout installation whose manifest gives a version that is not
// plain: it shows, and names the backup, as Unknown, and the layout is the
// old one all the same, removed and installed afresh.
TEST_F(UpgradeTest, AnOldLayoutWithAVersionThatIsNotPlainIsUpgradedAsTheOldLayout) {
    Use(kUbuntu);
    Installed13();
    box().WriteFile("/var/www/html/resources/zelk.json", R"({"version": "1.3.5-rc1"})");
    Release("3.2.0");

    RunOutcome result = Run({"upgrade"});
    ASSERT_EQ(result.status, 0) << result.out;
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    EXPECT_THAT(Backups()[0], ::testing::StartsWith(kSampleHome + "-Unknown-"));
    EXPECT_FALSE(box().Exists("/var/www/html"));
    EXPECT_FALSE(box().Exists("/opt/norvalis/repo"));
    EXPECT_THAT(box().ReadFile("/etc/environment"), Not(HasSubstr("NORVALIS_LOCAL_REPOSITORY")));
    EXPECT_NE(box().Run({"id", "-u", "zelk"}).out, "1500\n");
    const Argvs packages = CallsOf({"apt", "apt-get", "dpkg"});
    ASSERT_FALSE(packages.empty());
    EXPECT_EQ(packages.front(),
              (Argvs::value_type{"apt", "autoremove", "--purge", "nginx*", "rabbitmq*", "erlang*", "-y"}));
    // Said before the run log is there.
    EXPECT_THAT(result.out, HasSubstr("Installed version \"1.3.5-rc1\" in /var/www/html/resources/zelk.json is not "
                                      "numbers joined by \".\" or \"-\"; taken as Unknown"));
    EXPECT_THAT(LogEntries(RunLog()), Contains("INFO Removing Zelk vUnknown ..."));
}

// The new release's tool cannot read the old password (not a cipher text
// here): the run ends after the new release is in place, before any broker
// or NGINX installation.
TEST_P(OldLayoutUpgradeTest, AnUndecryptablePasswordEndsTheRun) {
    UseLayoutHost();
    Installed13("not-hex");
    Release("3.2.0");

    RunOutcome result = Run({"upgrade"});
    EXPECT_EQ(result.status, 1);
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    const Lines log = LogEntries(RunLog());
    const Lines tail =
        Joined({{"ERROR unable to decrypt the RabbitMQ password", "ERROR exit status 1"}, KeptInBackup(Backups()[0])});
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(Lines(log.end() - static_cast<std::ptrdiff_t>(tail.size()), log.end()), tail);
    EXPECT_THAT(CallsOf({"rabbitmqctl"}), IsEmpty());
    EXPECT_EQ(box().ReadFile(kKeys), kKeysText);
}

// A local repository set to the home's parent holds the backup that the
// rename has just made: it is kept, with a warning, and the upgrade ends
// well with the old keys file back in place.
TEST_P(OldLayoutUpgradeTest, ALocalRepositoryHoldingTheBackupIsKept) {
    UseLayoutHost();
    Installed13(StandInCipher(kClear, kKey), "/opt/norvalis");
    Release("3.2.0");

    RunOutcome result = Run({"upgrade"});
    ASSERT_EQ(result.status, 0) << result.out;
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    const std::string backup = Backups()[0];
    EXPECT_EQ(box().ReadFile(backup + "/keys"), kKeysText);
    EXPECT_EQ(box().ReadFile(backup + "/bin/launcher"), "#!/bin/sh\n");
    EXPECT_EQ(box().ReadFile(kKeys), kKeysText);
    EXPECT_TRUE(box().Exists("/opt/norvalis/repo/zelk-1.3.rpm"));
    EXPECT_THAT(LogEntries(RunLog()),
                Contains("WARNING Not removing \"/opt/norvalis\": it holds \"" + kSampleHome + "\""));
}

// The package unpacked into the download directory that the old layout
// names its local repository: the removal of the repository keeps it, with
// a warning, and the upgrade goes on from it to its end.
TEST_P(OldLayoutUpgradeTest, APackageInsideTheLocalRepositoryIsKept) {
    UseLayoutHost();
    Installed13(StandInCipher(kClear, kKey), "/opt/dl");
    Release("3.2.0");
    const std::string package = "/opt/dl/zelk-3.2.0";
    box().WriteFile("/opt/dl/zelk-1.3.rpm", "rpm\n");
    fs::rename(Host(kSamplePackageDir), Host(package));

    RunOutcome result = RunInstallerInPackage(box(), {"upgrade"}, {.env = {"ZELK_SKIP_EULA=yes"}}, package);
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(box().Exists(package + "/zelk.yaml"));
    EXPECT_TRUE(box().Exists("/opt/dl/zelk-1.3.rpm"));
    EXPECT_EQ(box().ReadFile(kKeys), kKeysText);
    EXPECT_THAT(result.out, HasSubstr("Not removing \"/opt/dl\": it holds \"" + package + "\""));
}

// The old layout's environment lines that cannot be taken out (a line too
// long to read stands after them) are a warning: they name the same
// directories, so the host is prepared afresh beside them and the upgrade
// ends well.
TEST_F(UpgradeTest, OldLayoutEnvironmentLinesLeftInPlaceAreAWarning) {
    Use(kUbuntu);
    Installed13();
    const std::string environment = box().ReadFile("/etc/environment") + std::string(70000, 'x') + "\n";
    box().WriteFile("/etc/environment", environment);
    Release("3.2.0");

    RunOutcome result = Run({"upgrade"});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_THAT(LogEntries(RunLog()), Contains("WARNING read /etc/environment: line too long"));
    EXPECT_EQ(box().ReadFile("/etc/environment"), environment);
}

const OldLayout kOldLayouts[] = {
    {"RedHat",
     kRedHat,
     {{"yum", "autoremove", "-y", "nginx"}},
     {{"yum", "install", "-y", "java-1.8.0-openjdk-headless"}}},
    {"Ubuntu",
     kUbuntu,
     {{"apt", "autoremove", "--purge", "nginx*", "rabbitmq*", "erlang*", "-y"}},
     {{"apt-get", "install", "-y", "openjdk-8-jdk-headless"}},
     true,
     {"INFO Starting logback_vk.service", "INFO Starting schema_vk.service", "INFO Starting launcher_vk.service",
      "INFO Starting nginx.service"}},
};

INSTANTIATE_TEST_SUITE_P(Hosts, OldLayoutUpgradeTest, ::testing::ValuesIn(kOldLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk::test
