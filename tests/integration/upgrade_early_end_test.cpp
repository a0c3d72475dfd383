// The real installer's upgrade in a sandbox, ending before it renames the
// installation: refusals of what an installation holds, the prompts, and a
// backup name that is taken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/backup_name.h"
#include "support/file_tree.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/pattern.h"
#include "support/sandbox.h"
#include "support/upgrade_fixture.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

// The last lines of an upgrade that ends after it stopped the services and
// before its rename.
const std::string kStoppedServices = "nginx.service, launcher_vk.service, schema_vk.service, logback_vk.service";
const Lines kStillStopped = {"ERROR The Zelk services that this upgrade stopped are still stopped: " + kStoppedServices,
                             "ERROR To start them again:",
                             "    systemctl start logback_vk.service",
                             "    systemctl start schema_vk.service",
                             "    systemctl start launcher_vk.service",
                             "    systemctl start nginx.service"};

// Runs that end before the services are stopped, each from a copy of one
// installation: nothing is stopped, upgraded, moved or written (the product
// info file included) and no telemetry is sent.
struct Unchanged {
    const char* name;
    const char* release;
    std::function<void(const Sandbox&)> setup;  // what became of the installation; none: as installed
    RunOptions options;
    int status;
    std::string out;                              // after the banner, times masked
    std::vector<std::string> args = {"upgrade"};  // the installer's arguments
    std::string before;                           // before the banner, times masked
};

const std::string kManifest = kSampleHome + "/portal_vk/zelk.json";
const std::string kBrokerSettings = kSampleHome + "/etc/rabbitmq.json";

// A file of the installation made far larger than what it holds, without
// taking room on the disk.
std::function<void(const Sandbox&)> Grown(const std::string& path) {
    return [=](const Sandbox& box) { fs::resize_file(box.Host(path), std::uintmax_t{16} << 20); };
}

std::function<void(const Sandbox&)> InstalledVersion(const std::string& version) {
    return [=](const Sandbox& box) { box.WriteFile(kManifest, R"({"version": ")" + version + "\"}\n"); };
}

std::string Taken(const std::string& line) { return "WARNING[time] " + line + " \n"; }

std::string Refused(const std::string& message) { return "ERROR[time] " + message + " \n"; }

const Unchanged kUnchanged[] = {
    {"TheSameVersionHasNothingToDo",
     "1.4.2",
     nullptr,
     {},
     0,
     SampleFoundBlock("1.4.2") + "Zelk version 1.4.2 is already installed. Nothing to do.\n\n"},
    {"RefusedConsent",
     "1.4.3",
     nullptr,
     {.env = {"ZELK_SKIP_EULA=no"}, .input = "n\n"},
     1,
     SampleFoundBlock("1.4.2") + "Do you accept the SOFTWARE LICENSE AGREEMENT available at\n"
                                 "https://www.norvalis.com/doc/end-user-agreement-english?\n"
                                 "Enter [Y/n]: Zelk installation canceled\n"},
    // An installation made before the install checked its values.
    {"RecordedSystemLogDirectory",
     "1.4.3",
     Recorded(kSampleData, "/var/log"),
     {},
     1,
     FoundBlock("1.4.2", "zelk", kSampleHome, kSampleData, "/var/log") +
         Refused("Invalid installed value \"/var/log\" of NRVL_LOG: a system directory")},
    {"DataLineMissing",
     "1.4.3",
     Recorded("", kSampleLog),
     {},
     1,
     FoundBlock("1.4.2", "zelk", kSampleHome, "", kSampleLog) +
         Refused("Invalid installed value \"\" of NRVL_DATA: not set in /etc/environment")},
    {"DataLinkedToASystemDirectory",
     "1.4.3",
     [](const Sandbox& box) {
         fs::remove_all(box.Host(kSampleData));
         fs::create_symlink("/var/lib", box.Host(kSampleData));
     },
     {},
     1,
     SampleFoundBlock("1.4.2") + Refused("Invalid installed value \"" + kSampleData +
                                         "\" of NRVL_DATA (resolves to \"/var/lib\"): a system directory")},
    {"DataInsideTheHome",
     "1.4.3",
     [](const Sandbox& box) {
         fs::create_directory(box.Host(kSampleHome + "/data"));
         Recorded(kSampleHome + "/data", kSampleLog)(box);
     },
     {},
     1,
     FoundBlock("1.4.2", "zelk", kSampleHome, kSampleHome + "/data", kSampleLog) +
         Refused("Invalid installed value \"" + kSampleHome +
                 "/data\" of NRVL_DATA: inside the installation directory " + kSampleHome +
                 "; move the data directory out of it first and change NRVL_DATA in /etc/environment to its new "
                 "place")},
    // The product user owns the data directory, and so the name of the home
    // in it that the upgrade renames.
    {"HomeInsideTheData",
     "1.4.3",
     Recorded("/opt/norvalis", kSampleLog),
     {},
     1,
     FoundBlock("1.4.2", "zelk", kSampleHome, "/opt/norvalis", kSampleLog) +
         Refused("Invalid installed value \"" + kSampleHome +
                 "\" of NRVL_HOME: inside the data directory /opt/norvalis; move the installation directory out of "
                 "it first and change NRVL_HOME in /etc/environment to its new place")},
    {"HomeThatTheUnitFilesWouldReadOtherwise",
     "1.4.3",
     HomeMovedTo("/opt/norvalis/zelk$1"),
     {},
     1,
     FoundBlock("1.4.2", "zelk", "/opt/norvalis/zelk$1", kSampleData, kSampleLog) +
         Refused("Invalid installed value \"/opt/norvalis/zelk$1\" of NRVL_HOME: holds \"$\", which the unit files, "
                 "the NGINX site or a Java option would read otherwise")},
    {"OwnerDeleted",
     "1.4.3",
     [](const Sandbox& box) {
         InSandbox(box, {"userdel", "zelk"});
     },
     {},
     1,
     FoundBlock("1.4.2", "UNKNOWN", kSampleHome, kSampleData, kSampleLog) +
         Refused("Invalid installed owner \"UNKNOWN\" of " + kSampleHome + ": no such user")},
    // The product user's documents, read no further than what they hold: a
    // file of any size is refused at once, as an unreadable one is.
    {.name = "AVersionFileTooLargeToRead",
     .release = "1.4.3",
     .setup = Grown(kManifest),
     .status = 0,
     .out = "Found Zelk installed in " + kSampleHome + ", version: Unknown\n",
     .args = {"-v"},
     .before = Taken("read " + kManifest + ": larger than 64 KiB")},
    {.name = "ABrokerSettingsFileTooLargeToRead",
     .release = "1.4.3",
     .setup = Grown(kBrokerSettings),
     .status = 1,
     .out = Refused("unable to read: " + kBrokerSettings) + Refused("read " + kBrokerSettings + ": larger than 1 MiB")},
    // The installed version reaches the terminal, and the backup's name.
    {.name = "AVersionWithAC1Control",
     .release = "1.4.3",
     .setup = InstalledVersion("1.4.2\\u009b"),
     .status = 0,
     .out = "Found Zelk installed in " + kSampleHome + ", version: Unknown\n",
     .args = {"-v"},
     .before = Taken("Installed version \"1.4.2\\u009b\" in " + kManifest +
                     " is not numbers joined by \".\" or \"-\"; taken as Unknown")},
    // Only the old layout has a manifest there, but one without a version
    // cannot say whether this is it: the two layouts' upgrades remove and
    // keep different things.
    {.name = "AnOldLayoutManifestWithoutAVersion",
     .release = "1.4.3",
     .setup =
         [](const Sandbox& box) {
             fs::remove(box.Host(kManifest));
             box.WriteFile("/var/www/html/resources/zelk.json", "{}");
         },
     .status = 1,
     .out = "WARNING[time] Missing version" + std::string(30, ' ') + "\n" + SampleFoundBlock("Unknown") +
            Refused("Unable to tell the layout of the installation in " + kSampleHome +
                    ": it has no portal_vk/zelk.json, and /var/www/html/resources/zelk.json, the old layout's "
                    "manifest, gives no version (Missing version); give that file the installed version, or remove "
                    "it if the installation is not of the old layout")},
    {.name = "AVersionTooLongForABackupName",
     .release = "1.4.3",
     .setup = InstalledVersion("1.4.2-" + std::string(296, '7')),
     .status = 0,
     .out = "Found Zelk installed in " + kSampleHome + ", version: Unknown\n",
     .args = {"-v"},
     .before = Taken("Installed version \"1.4.2-" + std::string(296, '7') + "\" in " + kManifest +
                     " is longer than 64 characters; taken as Unknown")},
};

TEST_F(UpgradeTest, RunsThatEndEarlyChangeNothing) {
    Use(kUbuntu);
    Install("1.4.2");
    const std::unique_ptr<Sandbox> installed = std::move(sandbox_);
    for (const Unchanged& run : kUnchanged) {
        SCOPED_TRACE(run.name);
        sandbox_ = installed->Copy();
        Release(run.release);
        if (run.setup) run.setup(box());
        // A report sent would show as a call of free.
        fs::create_symlink("../standin", Host("/run/standin/bin/free"));
        const std::map<std::string, std::string> home = Contents(Host(kSampleHome));
        const std::string info = box().ReadFile("/etc/zelk/zelk-info.json");
        RunOptions options = run.options;
        options.net = true;

        RunOutcome result = Run(run.args, options);
        EXPECT_EQ(result.status, run.status);
        EXPECT_EQ(MaskLogTimes(result.out), run.before + Banner(run.release) + run.out);
        EXPECT_THAT(CallsOf({"systemctl", "apt", "apt-get", "dpkg", "free"}), IsEmpty());
        EXPECT_THAT(Backups(), IsEmpty());
        EXPECT_EQ(Contents(Host(kSampleHome)), home);
        EXPECT_EQ(box().ReadFile("/etc/zelk/zelk-info.json"), info);
    }
}

// The backup name is taken (for every second the run may start its rename
// in, up to ctest's time limit of a case): the run ends before anything in
// the home changed, services stopped, and says how to start them.
TEST_F(UpgradeTest, ATakenBackupNameEndsTheRunWithTheHomeUntouched) {
    Use(kUbuntu);
    Install("1.4.2");
    Release("1.4.3");
    const std::map<std::string, std::string> installed = Contents(Host(kSampleHome));
    const auto now = std::chrono::system_clock::now();
    for (int second = -5; second <= 1500; ++second) {
        box().WriteFile(driver::BackupDirName(kSampleHome, "1.4.2", now + std::chrono::seconds(second)) + "/taken", "");
    }

    RunOutcome result = Run({"upgrade"});
    EXPECT_EQ(result.status, 1);
    Lines log = LogEntries(RunLog());
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(Lines(log.end() - 6, log.end()), kStillStopped);
    log.erase(log.end() - 6, log.end());
    const auto m =
        test::Pattern("ERROR Unable to rename " + kSampleHome + " to (" + kSampleHome + "-1\\.4\\.2-[-0-9.]{19})")
            .Match(log[log.size() - 2]);
    ASSERT_TRUE(m) << log[log.size() - 2];
    const std::string backup = (*m)[1];
    EXPECT_EQ(log.back(), "ERROR rename " + kSampleHome + " " + backup + ": file exists");
    EXPECT_EQ(box().ReadFile(backup + "/taken"), "");
    EXPECT_EQ(Contents(Host(kSampleHome)), installed);
    // Nothing was moved: no record holds up the next run.
    EXPECT_FALSE(box().Exists(kRecord));
    EXPECT_EQ(CallsOf({"systemctl"}), (Argvs{{"systemctl", "stop", "nginx.service"},
                                             {"systemctl", "stop", "launcher_vk.service"},
                                             {"systemctl", "stop", "schema_vk.service"},
                                             {"systemctl", "stop", "logback_vk.service"}}));
}

}  // namespace
}  // namespace zelk::test
