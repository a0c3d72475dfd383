// The real installer's upgrade of the current layout in a sandbox: the
// migration's whole run into the new release, installations that earlier
// releases left, a home given with a trailing "/", the NGINX package's
// upgrade and the Azure domain patch by pair of versions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver/backup_name.h"
#include "ops/paths.h"
#include "support/file_mode.h"
#include "support/file_tree.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/pattern.h"
#include "support/sandbox.h"
#include "support/spawn.h"
#include "support/upgrade_fixture.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST_F(UpgradeTest, MigratesTheCurrentLayoutIntoTheNewRelease) {
    Use(kUbuntu);
    Install("1.4.2");
    AddConfigurations(box());
    box().WriteFile("/tmp/ojdbc8.jar", "left by someone\n");
    // The administrator's configuration tool keeps the NGINX site in a
    // directory of its own and links it in: only root can write both.
    const std::string site = "/etc/nginx/conf.d/zelk.conf", managed = "/etc/nginx/managed/zelk.conf";
    box().WriteFile(managed, "# the site as the tool keeps it\n");
    fs::remove(Host(site));
    fs::create_symlink(managed, Host(site));
    const std::string keys = box().ReadFile(kKeys);
    const unsigned keys_mode = ModeOf(Host(kKeys));
    const std::map<std::string, std::string> old = Contents(Host(kSampleHome));
    Release("1.4.3");
    ReleaseTrees();
    // NGINX is at the shipped version already, RabbitMQ and Erlang are older.
    box().standins().AddRule(
        {.program = "apt", .contains = "nginx", .output = "nginx/bionic,now 1.18.0-1~bionic amd64 [installed]\n"});
    box().standins().AddRule(
        {.program = "apt", .contains = "rabbitmq-server", .output = "rabbitmq-server/now 3.7.4-1 all [installed]\n"});

    const auto before = std::chrono::system_clock::now();
    RunOutcome result = Run({"upgrade"});
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(result.status, 0) << result.out;

    // The old installation lives on, unchanged, under the backup name.
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    const std::string backup = Backups()[0];
    // Named for a moment of the run: fixed-width stamps order as text.
    EXPECT_LE(driver::BackupDirName(kSampleHome, "1.4.2", before), backup);
    EXPECT_GE(driver::BackupDirName(kSampleHome, "1.4.2", after), backup);
    EXPECT_EQ(Contents(Host(backup)), old);

    // The migration ran from the backup into the new release: a
    // configuration, its application's state and the etc files came over
    // beside the new release's own files, whose names and ways the
    // migration's own test pins.
    const Lines log = LogEntries(RunLog());
    // The copy's two lines: from the backup, to the new release.
    const auto copied = [&](const std::string& path) {
        const auto from = std::find(log.begin(), log.end(), "INFO Copy " + backup + "/" + path);
        return from != log.end() && std::next(from) != log.end() &&
               *std::next(from) == "INFO   To " + kSampleHome + "/" + path;
    };
    const auto new_file = [&](const std::string& path) { return box().ReadFile(kSampleHome + "/" + path); };
    for (const std::string path : {"repo/collector/database/qarv_col_vk.json",
                                   "apps/collector/database/qarv_col_vk/database-checkpoint.properties",
                                   "etc/rabbitmq.json", "etc/launcher.json"}) {
        EXPECT_TRUE(copied(path)) << path;
        EXPECT_EQ(new_file(path), old.at(path)) << path;
    }
    for (const char* release : {"repo/collector/database/.release", "apps/collector/database/.release"}) {
        EXPECT_TRUE(box().Exists(kSampleHome + "/" + release)) << release;
    }
    EXPECT_EQ(new_file(kAzureConfig), kAzurePatched);
    // The driver parked and put back, never the file someone left in /tmp,
    // and its parking directory gone.
    EXPECT_EQ(box().ReadFile(kDriverDir + "/ojdbc8.jar"), "oracle driver\n");
    EXPECT_THAT(ParkingDirs(), IsEmpty());
    // The keys file untouched.
    EXPECT_EQ(box().ReadFile(kKeys), keys);
    EXPECT_EQ(ModeOf(Host(kKeys)), keys_mode);
    EXPECT_THAT(new_file("portal_vk/zelk.json"), HasSubstr("\"version\": \"1.4.3\""));
    EXPECT_FALSE(box().Exists(kRecord));

    const Argvs programs = CallsOf({"systemctl", "apt", "apt-get", "dpkg", "rabbitmqctl", "launcher_vk", "idusers.sh"});
    EXPECT_EQ(programs, (Argvs{{"systemctl", "stop", "nginx.service"},
                               {"systemctl", "stop", "launcher_vk.service"},
                               {"systemctl", "stop", "schema_vk.service"},
                               {"systemctl", "stop", "logback_vk.service"},
                               {"apt", "list", "nginx", "--installed"},
                               {"apt", "list", "rabbitmq-server", "--installed"},
                               {"apt", "list", "esl-erlang", "--installed"},
                               {"apt-get", "update"},
                               {"apt-get", "install", "-y", "./pkgs/rabbitmq-server_3.8.3-1_all.deb", "esl-erlang"},
                               {"apt-get", "install", "-y", "--only-upgrade", "openjdk-8-jdk-headless"},
                               {"launcher_vk", "-c", "installer.json"},
                               {"launcher_vk", "-c", "installer.json"},
                               {"launcher_vk", "-c", "installer.json"},
                               {"launcher_vk", "-c", "installer.json"},
                               {"launcher_vk", "-c", "installer.json"},
                               {"systemctl", "daemon-reload"},
                               {"systemctl", "restart", "logback_vk.service"},
                               {"systemctl", "enable", "logback_vk.service"},
                               {"systemctl", "restart", "schema_vk.service"},
                               {"systemctl", "enable", "schema_vk.service"},
                               {"systemctl", "restart", "launcher_vk.service"},
                               {"systemctl", "enable", "launcher_vk.service"},
                               {"systemctl", "restart", "nginx.service"},
                               {"systemctl", "enable", "nginx.service"}}));
    // The site file rewritten for the home although NGINX was current,
    // through the administrator's link, which stays.
    EXPECT_EQ(fs::read_symlink(Host(site)), managed);
    EXPECT_THAT(box().ReadFile(managed), HasSubstr(kSampleHome + "/portal_vk"));

    const Lines opening = Joined(
        {{"INFO Upgrading Zelk 1.4.2 to version 1.4.3"},
         kStopped,
         {"INFO Upgrading the third-party dependencies ...", "INFO   Upgrading NGINX ...",
          "INFO     Checking NGINX version",
          "INFO     NGINX: found version: 1.18.0, available version: 1.18.0. Upgrade: false",
          "INFO   Upgrading RabbitMQ ...", "INFO     Checking RabbitMQ version",
          "INFO     RabbitMQ: found version: 3.7.4, available version: 3.8.3. Upgrade: true",
          "INFO     Checking Erlang version",
          "INFO     Erlang: found version: , available version: 22.3. Upgrade: true",
          "INFO   RabbitMQ upgraded in N seconds",
          "INFO Copy file " + kDriverDir + "/ojdbc8.jar -> /tmp/zelk-ojdbc8.XXXXXX",
          "INFO Rename " + kSampleHome + " -> " + backup, "INFO   Updating OpenJDK ...",
          "INFO   OpenJDK updated in N seconds", "INFO Time taken N seconds", "INFO   launcher_vk, version 2.0.1-17"}});
    ASSERT_GE(log.size(), opening.size());
    Lines start(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(opening.size()));
    // The parking directory's name is made for the run.
    start[17] = test::Pattern("/tmp/zelk-ojdbc8\\.[A-Za-z0-9]{6}$").Replace(start[17], "/tmp/zelk-ojdbc8.XXXXXX");
    EXPECT_EQ(start, opening);
    EXPECT_THAT(log, Contains("INFO Adding default domain attribute with core.windows.net in " + kSampleHome + "/" +
                              kAzureConfig));
    EXPECT_THAT(log, Contains(::testing::StartsWith("INFO Copy file /tmp/zelk-ojdbc8.")));
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], "INFO Total time taken N seconds");
    EXPECT_EQ(result.err, "");
}

// Installations that an earlier release left and that nothing keeps from an
// upgrade, each upgraded from a copy of one installation: without a log
// directory (the log copy's warning, the run's last line, says why no copy
// was made) or at a home whose name no install takes any more but that
// means itself in every file the upgrade writes.
TEST_F(UpgradeTest, InstallationsOfEarlierReleasesAreUpgraded) {
    const struct {
        const char* name;
        std::function<void(const Sandbox&)> setup;
        std::string home;
        std::string last;  // the run log's last warning, "{log}" standing for its name
    } rows[] = {
        {"NoLogLine", Recorded(kSampleData, ""), kSampleHome,
         "WARNING The run log file {log} was not copied: the log directory is not known (no NRVL_LOG in "
         "/etc/environment)"},
        {"LogDirectoryGone", [](const Sandbox& box) { fs::remove_all(box.Host(kSampleLog)); }, kSampleHome,
         "WARNING The run log file {log} was not copied: the log directory " + kSampleLog + " is not there"},
        {"HomeWithATilde", HomeMovedTo("/opt/norvalis/zelk~1"), "/opt/norvalis/zelk~1", ""},
    };
    Use(kUbuntu);
    Install("1.4.2");
    const std::unique_ptr<Sandbox> installed = std::move(sandbox_);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sandbox_ = installed->Copy();
        Release("1.4.3");
        row.setup(box());

        RunOutcome result = Run({"upgrade"});
        ASSERT_EQ(result.status, 0) << result.out;
        EXPECT_THAT(box().ReadFile(row.home + "/portal_vk/zelk.json"), HasSubstr("\"version\": \"1.4.3\""));
        EXPECT_THAT(box().ReadFile(ops::kNginxSiteFile), HasSubstr("root " + row.home + "/portal_vk;"));
        EXPECT_THAT(Slurp(box().dir() / "units/launcher_vk.service"),
                    HasSubstr("\nWorkingDirectory=" + row.home + "/launcher_vk-"));
        const Lines log = LogEntries(RunLog());
        Lines warnings;
        for (const std::string& line : log) {
            if (line.starts_with("WARNING")) warnings.push_back(line);
        }
        std::string last = row.last;
        if (const std::size_t at = last.find("{log}"); at != std::string::npos) {
            last.replace(at, 5, RunLogs()[0]);
        }
        EXPECT_EQ(warnings, last.empty() ? Lines{} : Lines{last});
        if (!last.empty()) {
            EXPECT_EQ(log.back(), last);
        }
    }
}

// A home given with a trailing "/" (as a switch now, or recorded so in
// /etc/environment by an earlier installer) is the same home: the install
// closes it to others, and the upgrade renames it. Its parent lets the
// owner search it already, so it stays as it was.
struct TrailingSlash {
    const char* name;
    std::vector<std::string> install;
    bool recorded;  // /etc/environment holds the home with its "/" afterwards
};

void PrintTo(const TrailingSlash& run, std::ostream* os) { *os << run.name; }

const TrailingSlash kTrailingSlashes[] = {
    {"GivenToInstall", {"install", "-zelk.home", kSampleHome + "/", "-zelk.data", kSampleData + "//"}, false},
    {"RecordedByAnEarlierInstaller", {"install"}, true},
};

class TrailingSlashTest : public UpgradeTest, public ::testing::WithParamInterface<TrailingSlash> {};

TEST_P(TrailingSlashTest, IsTheSameHomeForInstallAndUpgrade) {
    const TrailingSlash& run = GetParam();
    Use(kUbuntu);
    InSandbox({"install", "-d", "-m", "0701", "/opt/norvalis"});
    Install("1.4.2", run.install);
    EXPECT_EQ(box().ReadFile("/etc/environment"), kSampleProductLines);
    EXPECT_EQ(ModeOf(Host(kSampleHome)), 0750u);
    EXPECT_EQ(ModeOf(Host("/opt/norvalis")), 0701u);
    if (run.recorded) {
        box().WriteFile("/etc/environment", "NRVL_HOME=" + kSampleHome + "/\nNRVL_DATA=" + kSampleData +
                                                "/\nNRVL_LOG=" + kSampleLog + "/\n");
    }

    Release("1.4.3");
    RunOutcome result = Run({"upgrade"});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(Backups().size(), 1u);
    EXPECT_EQ(Slurp(Host(kSampleHome + "/portal_vk/zelk.json")).find("1.4.3") != std::string::npos, true);
    EXPECT_EQ(ModeOf(Host(kSampleHome)), 0750u);
    EXPECT_EQ(ModeOf(Host("/opt/norvalis")), 0701u);
}

INSTANTIATE_TEST_SUITE_P(Homes, TrailingSlashTest, ::testing::ValuesIn(kTrailingSlashes),
                         [](const auto& info) { return std::string(info.param.name); });

// An older NGINX is upgraded from the shipped package alone: on Ubuntu an
// "apt-get upgrade" would upgrade every upgradable package of the host.
TEST_F(UpgradeTest, OlderNginxIsUpgradedFromTheShippedPackageAndNothingElse) {
    Use(kUbuntu);
    Install("1.4.2");
    Release("1.4.3");
    box().standins().AddRule(
        {.program = "apt", .contains = "nginx", .output = "nginx/bionic,now 1.16.1-1~bionic amd64 [installed]\n"});
    box().standins().AddRule({.program = "apt-get", .contains = "nginx", .output = "Setting up nginx (1.18.0)\n"});

    RunOutcome result = Run({"upgrade", "-verbose=debug"});
    ASSERT_EQ(result.status, 0) << result.out;
    const Argvs apt_get = CallsOf({"apt-get"});
    ASSERT_FALSE(apt_get.empty());
    EXPECT_EQ(apt_get.front(),
              (Argvs::value_type{"apt-get", "install", "-y", "./pkgs/nginx_1.18.0-1~bionic_amd64.deb"}));
    for (const auto& call : apt_get) EXPECT_NE(call.at(1), "upgrade");
    const Lines log = LogEntries(RunLog());
    const auto decision = std::find(log.begin(), log.end(),
                                    "INFO     NGINX: found version: 1.16.1, available version: 1.18.0. Upgrade: true");
    ASSERT_NE(decision, log.end());
    EXPECT_EQ(Lines(decision + 1, decision + 3),
              (Lines{"DEBUG Upgrading ./pkgs/nginx_1.18.0-1~bionic_amd64.deb", "DEBUG Setting up nginx (1.18.0)"}));
}

// The Azure domain patch goes with the pair of versions: from below 1.4.3 to
// a 1.4.3 release only.
struct VersionPair {
    const char* name;
    const char* installer;
    const char* installed;
    bool unreadable;  // the installed manifest cannot be read: "Unknown"
    bool patched;
};

void PrintTo(const VersionPair& pair, std::ostream* os) { *os << pair.name; }

class VersionPairTest : public UpgradeTest, public ::testing::WithParamInterface<VersionPair> {};

TEST_P(VersionPairTest, PatchesTheAzureDomainOnlyForItsPairs) {
    const VersionPair& pair = GetParam();
    Use(kUbuntu);
    Install(pair.installed);
    box().WriteFile(kSampleHome + "/" + kAzureConfig, kAzureJson);
    if (pair.unreadable) box().WriteFile(kSampleHome + "/portal_vk/zelk.json", "not a manifest");
    // No driver of this installation's own: what lies in /tmp stays there.
    box().WriteFile("/tmp/ojdbc8.jar", "left by someone\n");
    Release(pair.installer);
    ReleaseTrees();

    RunOutcome result = Run({"upgrade"});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(box().ReadFile(kSampleHome + "/" + kAzureConfig), pair.patched ? kAzurePatched : kAzureJson);
    EXPECT_THAT(box().ReadFile(kSampleHome + "/portal_vk/zelk.json"),
                HasSubstr(std::string("\"version\": \"") + pair.installer + "\""));
    const std::string version = pair.unreadable ? "Unknown" : pair.installed;
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    EXPECT_TRUE(test::Pattern(kSampleHome + "-" + test::Pattern("\\.").Replace(version, "\\.") +
                              "-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}")
                    .Matches(Backups()[0]))
        << Backups()[0];
    EXPECT_FALSE(box().Exists(kDriverDir + "/ojdbc8.jar"));
}

const VersionPair kVersionPairs[] = {
    {"From142To143", "1.4.3", "1.4.2", false, true},
    {"From1310To1437", "1.4.3.7", "1.3.10", false, true},
    {"From142100To143", "1.4.3", "1.4.2.100", false, true},
    {"DowngradeFrom1431To143", "1.4.3", "1.4.3.1", false, false},
    {"From143To1437", "1.4.3.7", "1.4.3", false, false},
    {"FromUnknownTo143", "1.4.3", "1.4.2", true, false},
    {"From142To144", "1.4.4", "1.4.2", false, false},
};

INSTANTIATE_TEST_SUITE_P(Pairs, VersionPairTest, ::testing::ValuesIn(kVersionPairs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk::test
