// The real installer's upgrade in a sandbox, stopped after it renamed the
// installation: the record it leaves, what later runs make of a record, and
// the way back that the run's last lines give.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/file_mode.h"
#include "support/file_tree.h"
#include "support/installer_run.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/pattern.h"
#include "support/run_logs.h"
#include "support/sandbox.h"
#include "support/spawn.h"
#include "support/upgrade_fixture.h"

namespace zelk::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// An upgrade that stops after the rename (here at the systemd reload) names
// the backup in its last lines and leaves a record of it, and nothing of the
// Oracle JDBC driver it parked in /tmp. While the record is there, install
// and upgrade end before anything changes, naming the backup and the
// commands that put it back; remove goes on, names the backup, which stays,
// and deletes the record. The commands given do put it back: the upgrade run
// again after them ends well.
TEST_F(UpgradeTest, AnUpgradeStoppedAfterTheRenameNamesItsBackupUntilItIsPutBack) {
    Use(kUbuntu);
    Install("1.4.2");
    box().WriteFile(kDriverDir + "/ojdbc8.jar", "oracle driver\n");
    const std::string keys = box().ReadFile(kKeys);
    const std::map<std::string, std::string> installed = Contents(Host(kSampleHome));
    Release("1.4.3");
    box().standins().AddRule(
        {.program = "systemctl", .contains = "daemon-reload", .exit = 1, .output = "Failed to reload daemon"});

    RunOutcome failed = Run({"upgrade"});
    ASSERT_EQ(failed.status, 1) << failed.out;
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    const std::string backup = Backups()[0];
    EXPECT_EQ(Contents(Host(backup)), installed);
    const Lines restore = RestoreLines(backup);
    const Lines tail =
        Joined({{"ERROR Failed to reload daemon", "ERROR Systemd reload services failed", "ERROR exit status 1"},
                KeptInBackup(backup)});
    Lines log = LogEntries(RunLog());
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(Lines(log.end() - static_cast<std::ptrdiff_t>(tail.size()), log.end()), tail);
    EXPECT_THAT(ParkingDirs(), IsEmpty());
    struct stat renamed {};
    ASSERT_EQ(::lstat(Host(backup).c_str(), &renamed), 0);
    EXPECT_EQ(box().ReadFile(kRecord),
              "home=" + kSampleHome + "\nbackup=" + backup + "\ndata=" + kSampleData + "\nlog=" + kSampleLog +
                  "\nowner=zelk\nversion=1.4.2\nto=1.4.3\nlayout=current\ninode=" + std::to_string(renamed.st_ino) +
                  "\n");
    EXPECT_EQ(ModeOf(Host(kRecord)), 0600u);
    EXPECT_EQ(ModeOf(Host("/var/lib/zelk-installer")), 0700u);
    RemoveRunLogs(box());

    const std::map<std::string, std::string> half_built = Contents(Host(kSampleHome));
    MarkCalls();
    for (const char* command : {"install", "upgrade"}) {
        SCOPED_TRACE(command);
        RunOutcome refused = Run({command});
        EXPECT_EQ(refused.status, 1);
        const std::string run_log = RunLog();
        EXPECT_EQ(
            LogEntries(run_log),
            Joined({{"ERROR An earlier upgrade of Zelk did not end: the installation it replaced is kept in " + backup},
                    restore}));
        EXPECT_EQ(StripSpinner(refused.out), Banner("1.4.3") + run_log);
        EXPECT_THAT(CallsOf({"systemctl", "apt", "apt-get", "dpkg", "launcher_vk", "rabbitmqctl"}), IsEmpty());
        EXPECT_EQ(box().ReadFile(kKeys), keys);
        EXPECT_EQ(Contents(Host(kSampleHome)), half_built);
        EXPECT_EQ(Contents(Host(backup)), installed);
        RemoveRunLogs(box());
    }

    // Remove, in a copy of this state: the new home is root's until the
    // ownership step, which the upgrade did not reach, so the owner record
    // names the account the install made, and it goes. What stays of the
    // installation is root's first, and no later account reads it; the next
    // install gives it to its owner, and its remove takes that account too.
    {
        const std::unique_ptr<Sandbox> removing = box().Copy();
        Spit(removing->Host("/run/standin/rules.jsonl"), "");
        const auto run = [&](const std::vector<std::string>& args) {
            RemoveRunLogs(*removing);
            return RunInstallerInPackage(*removing, args, {.env = {"ZELK_SKIP_EULA=yes"}});
        };
        const auto owner = test::Pattern("\nzelk:[^:]*:([0-9]+):").Search(removing->ReadFile("/etc/passwd"));
        ASSERT_TRUE(owner);
        RunOutcome removed = run({"remove"});
        EXPECT_EQ(removed.status, 0) << removed.out;
        const Lines entries = LogEntries(OneRunLog(*removing));
        ASSERT_GE(entries.size(), 4u);
        EXPECT_EQ(
            Lines(entries.end() - 4, entries.end()),
            (Lines{"INFO Removing the Zelk user and directories", "INFO Successfully removed Zelk user and directories",
                   "WARNING An earlier upgrade of Zelk did not end: the installation it replaced stays in " + backup,
                   "INFO Total time taken N seconds"}));
        EXPECT_FALSE(removing->Exists(kRecord));
        EXPECT_FALSE(removing->Exists(kSampleHome));
        EXPECT_EQ(Contents(removing->Host(backup)), installed);
        EXPECT_THAT(removing->ReadFile("/etc/passwd"), Not(HasSubstr("\nzelk:")));
        for (const std::string& kept : {backup, kSampleData, kSampleLog, std::string("/etc/zelk")}) {
            struct stat st {};
            ASSERT_EQ(::lstat(removing->Host(kept).c_str(), &st), 0) << kept;
            EXPECT_EQ(st.st_uid, 0u) << kept;
            EXPECT_EQ(st.st_mode & 0007u, 0u) << kept;
        }
        // A system account made now may be given the deleted owner's uid.
        removing->Run({"useradd", "-r", "-U", "-u", (*owner)[1], "-s", "/usr/sbin/nologin", "later"});
        for (const std::string& secret : {kKeys, backup + "/etc/rabbitmq.json"}) {
            RunOutcome read =
                removing->Run({"setpriv", "--reuid=later", "--regid=later", "--clear-groups", "cat", secret});
            EXPECT_NE(read.status, 0) << secret << ": " << read.out;
        }

        ASSERT_EQ(run({"install"}).status, 0);
        struct stat keys {};
        ASSERT_EQ(::stat(removing->Host(kKeys).c_str(), &keys), 0);
        for (const std::string& owned : {kSampleData, kSampleLog, std::string("/etc/zelk")}) {
            struct stat st {};
            ASSERT_EQ(::stat(removing->Host(owned).c_str(), &st), 0) << owned;
            EXPECT_EQ(st.st_uid, keys.st_uid) << owned;
            EXPECT_NE(st.st_uid, 0u) << owned;
        }
        EXPECT_EQ(run({"remove"}).status, 0);
        EXPECT_THAT(removing->ReadFile("/etc/passwd"), Not(HasSubstr("\nzelk:")));
        EXPECT_FALSE(removing->Exists("/var/lib/zelk-installer/owner"));
    }

    // The commands as given, but for the last, which runs the upgrade.
    std::vector<std::string> commands;
    for (auto line = restore.begin() + 1; line + 1 != restore.end(); ++line) commands.push_back(line->substr(4));
    InSandbox({"sh", "-ec", fmt::format("{}", fmt::join(commands, "\n"))});
    Spit(Host("/run/standin/rules.jsonl"), "");
    RunOutcome again = Run({"upgrade"});
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_FALSE(box().Exists(kRecord));
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    EXPECT_EQ(Contents(Host(Backups()[0])), installed);
    EXPECT_THAT(box().ReadFile(kSampleHome + "/portal_vk/zelk.json"), HasSubstr("\"version\": \"1.4.3\""));
    EXPECT_EQ(box().ReadFile(kKeys), keys);
}

// The record as a later run finds it. The refusal names what is there, and
// never gives commands that would delete a home the record does not account
// for but on the administrator's word: a backup that is gone was put back
// already, or never made.
struct FoundRecord {
    const char* name;
    std::string text;
    bool backup;  // the backup directory is there
    Lines lines;  // the run log
};

void PrintTo(const FoundRecord& c, std::ostream* os) { *os << c.name; }

const std::string kOldBackup = kSampleHome + "-1.4.2-2024-01-02-03.04.05";
const std::string kRecordText = "home=" + kSampleHome + "\nbackup=" + kOldBackup + "\n";
const Lines kDeleteRecord = {"    rm " + kRecord, "    ./installer upgrade"};

const FoundRecord kFoundRecords[] = {
    {"BackupThere", kRecordText, true,
     Joined({{"ERROR An earlier upgrade of Zelk did not end: the installation it replaced is kept in " + kOldBackup},
             RestoreLines(kOldBackup, /*earlier_record=*/true)})},
    {"BackupGone", kRecordText, false,
     Joined(
         {{"ERROR An earlier upgrade of Zelk did not end, and its backup " + kOldBackup + " is not there",
           "ERROR Once the installation in " + kSampleHome + " is whole, delete the record and run the upgrade again:"},
          kDeleteRecord})},
    // The old layout's removal had begun, and the home is not the directory
    // the upgrade renamed (a copy of the backup, say): without the record
    // no upgrade finds the old installation again, so none is pointed to.
    {"OldLayoutBackupGoneAfterItsRemoval",
     "home=" + kSampleHome + "\nbackup=" + kOldBackup +
         "\ndata=/data/norvalis\nlog=/var/log/norvalis\nowner=zelk\nversion=1.3.5\nto=3.2.0\nlayout=1.3\ninode=1\n",
     false,
     {"ERROR An earlier upgrade of Zelk did not end, and its backup " + kOldBackup + " is not there",
      "ERROR " + kSampleHome +
          " is not the directory it renamed, and the old layout it replaced is removed already (no "
          "/var/www/html/resources/zelk.json): no upgrade can find that installation again",
      "ERROR Once " + kSampleHome + " holds nothing you need, delete it and the record, and install afresh:",
      "    rm -rf " + kSampleHome, "    rm " + kRecord, "    ./installer install"}},
    {"NoBackupLine", "home=" + kSampleHome + "\n", true,
     Joined({{"ERROR An earlier upgrade of Zelk did not end, and its record cannot be read: read " + kRecord +
                  ": no backup line",
              "ERROR Once the installation is back in place, delete the record and run the upgrade again:"},
             kDeleteRecord})},
};

class FoundRecordTest : public UpgradeTest, public ::testing::WithParamInterface<FoundRecord> {};

TEST_P(FoundRecordTest, InstallAndUpgradeEndBeforeAnyChange) {
    const FoundRecord& c = GetParam();
    Use(kUbuntu);
    box().WriteFile(kRecord, c.text, 0600);
    box().WriteFile(kSampleHome + "/portal_vk/zelk.json", R"({"version": "1.4.3"})");
    if (c.backup) box().WriteFile(kOldBackup + "/etc/rabbitmq.json", "{}");
    const std::map<std::string, std::string> home = Contents(Host(kSampleHome));
    for (const char* command : {"install", "upgrade"}) {
        SCOPED_TRACE(command);
        RunOutcome result = Run({command});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(LogEntries(RunLog()), c.lines);
        RemoveRunLogs(box());
    }
    EXPECT_EQ(box().ReadFile(kRecord), c.text);
    EXPECT_EQ(Contents(Host(kSampleHome)), home);
    EXPECT_THAT(CallsOf({"systemctl", "apt", "apt-get", "dpkg", "launcher_vk"}), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Records, FoundRecordTest, ::testing::ValuesIn(kFoundRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// An old-layout upgrade that fails after the old installation was removed:
// here its NGINX package, on the Red Hat family, whose removal takes
// /etc/nginx with the certificate snippet. The commands it prints put the
// backup back; the upgrade run again learns from the record what the
// removal took (the manifest, the user's uid), finds the removal's work
// done and ends well.
TEST_F(UpgradeTest, AnOldLayoutPutBackAfterItsRemovalIsUpgradedToTheEnd) {
    Use(kRedHat);
    Installed13();
    Release("3.2.0");
    box().standins().AddRule({.program = "yum", .contains = "rpms/nginx", .exit = 1, .output = "broken package"});

    RunOutcome failed = Run({"upgrade"});
    ASSERT_EQ(failed.status, 1) << failed.out;
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    const std::string backup = Backups()[0];
    const Lines restore = RestoreLines(backup);
    const Lines tail =
        Joined({{"ERROR broken package", "ERROR NGINX install failed", "ERROR exit status 1"}, KeptInBackup(backup)});
    const Lines log = LogEntries(RunLog());
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(Lines(log.end() - static_cast<std::ptrdiff_t>(tail.size()), log.end()), tail);
    EXPECT_FALSE(box().Exists("/var/www/html"));
    EXPECT_FALSE(box().Exists(kSnippet));
    RemoveRunLogs(box());

    // The commands as given, but for the last, which runs the upgrade.
    std::vector<std::string> commands;
    for (auto line = restore.begin() + 1; line + 1 != restore.end(); ++line) commands.push_back(line->substr(4));
    InSandbox({"sh", "-ec", fmt::format("{}", fmt::join(commands, "\n"))});
    Spit(Host("/run/standin/rules.jsonl"), "");
    MarkCalls();
    RunOutcome again = Run({"upgrade"});
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_FALSE(box().Exists(kRecord));
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    EXPECT_THAT(Backups()[0], ::testing::StartsWith(kSampleHome + "-1.3.5-"));
    EXPECT_EQ(box().ReadFile(Backups()[0] + "/bin/launcher"), "#!/bin/sh\n");
    EXPECT_THAT(box().ReadFile(kSampleHome + "/portal_vk/zelk.json"), HasSubstr("\"version\": \"3.2.0\""));
    EXPECT_EQ(box().ReadFile(kKeys), kKeysText);
    EXPECT_EQ(box().ReadFile(kSnippet), kSnippetText);
    EXPECT_EQ(box().Run({"stat", "-c", "%U", kSampleHome}).out, "zelk\n");
    EXPECT_THAT(CallsOf({"rabbitmqctl"}), Contains(Argvs::value_type{"rabbitmqctl", "add_user", "zelk13", kClear}));
    const Lines again_log = LogEntries(RunLog());
    EXPECT_THAT(again_log, Contains("INFO An earlier upgrade of Zelk did not end; the installation it replaced is back "
                                    "in " +
                                    kSampleHome));
    EXPECT_THAT(again_log, Contains("INFO Upgrading Zelk 1.3.5 to version 3.2.0"));
}

}  // namespace
}  // namespace zelk::test
