// What the start-up finds installed, in a sandbox: each state is checked in
// the run values and in what the real installer answers to -v.
#include "driver/start_up.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "driver/installed_state.h"
#include "install/previous_version.h"
#include "ops/files.h"
#include "support/log_capture.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/run_values.h"
#include "support/sandbox.h"
#include "support/spawn.h"
#include "support/work_dir.h"

namespace zelk::driver {
namespace {

namespace fs = std::filesystem;
using test::kSampleBanner;

// One sandbox state and what it should yield. SetUp applies the fields in a fixed order:
// /etc/environment first, then the empty directories, then the files, then the process variables.
// RunValues compares `want` field by field, and VersionSwitch compares `v_output` after log times
// are masked.
struct FoundCase {
    const char* name;
    std::optional<std::string> environment;      // /etc/environment; none: no such file
    std::map<std::string, std::string> process;  // the installer's own environment
    // The map writes the files in path order. In each content only the first "{inode}" is
    // replaced, and its value is read after `dirs` are made.
    std::map<std::string, std::string> files;    // path -> content, "{inode}" standing for /opt/zelk's
    std::vector<std::string> dirs;               // made empty
    // A default-constructed value means nothing is found: an empty home, version and repository,
    // and both flags false.
    InstalledState want;                         // installed values only
    std::string v_output;                        // standard output of -v, times masked
};

// Lets gtest print a failing case by its name instead of the struct's bytes.
void PrintTo(const FoundCase& state, std::ostream* os) { *os << state.name; }

// The values of a product found in home.
InstalledState Found(std::string home, std::string version, bool zelk13 = false, std::string repository = "") {
    // Data, log and owner are fixed to kEnvironment's places and root. For example,
    // Found("/opt/zelk", "1.3.2", true, "/opt/norvalis/repository") is the OldLayout case, whose
    // file gave the repository with a trailing "/".
    return {.installedHome = std::move(home),
            .installedData = "/data/zelk",
            .installedLog = "/var/log/zelk",
            .installedOwner = "root",
            .installedVersion = std::move(version),
            .zelk13Installed = zelk13,
            .localRepository = std::move(repository)};
}

// The three lines of a product at the default places. Cases append NORVALIS_LOCAL_REPOSITORY to
// it, or pass it whole.
const std::string kEnvironment = "NRVL_HOME=/opt/zelk\nNRVL_DATA=/data/zelk\nNRVL_LOG=/var/log/zelk\n";
// The manifest under the home. In these cases its presence marks the current layout, and
// /var/www/html/resources/zelk.json alone marks the old one.
const std::string kCurrentManifest = "/opt/zelk/portal_vk/zelk.json";
// The upgrade record: key=value lines giving home, backup, places, owner, both versions, layout
// and the home's inode.
const std::string kUpgradeRecord = "/var/lib/zelk-installer/upgrade-in-progress";
// A backup named home-version-stamp. UpgradeThatDidNotFinish names it in the record's backup= line
// and creates it, and -v reports it by this name.
const std::string kBackup = "/opt/zelk-3.1.0-2024-01-02-03.04.05";

// The values found, with their layout untold for this reason.
InstalledState Untold(InstalledState state, std::string why) {
    // RunValues compares the reason text verbatim, so the wording here must match what the
    // start-up writes.
    state.layoutUntold = std::move(why);
    return state;
}

// The values found in a home put back from an upgrade's backup.
InstalledState PutBack(InstalledState state) {
    // Marks a home the start-up recognised from the upgrade record as a backup put back, not a
    // fresh installation.
    state.upgradePutBack = true;
    return state;
}

// Each entry is one instantiation, named by its `name`. An empty environment string writes an
// empty file, while nullopt writes none. With no file, nothing is found even with the process
// variables set, and -v prints the open error. A file entry that is present but empty, such as
// "NRVL_HOME=", gives way to the process value. A line that is present still wins over the
// process, as NRVL_LOG does. A home whose directory is missing yields only installedHome.
const FoundCase kStates[] = {
    {.name = "NothingInstalled", .environment = "", .v_output = kSampleBanner},
    {.name = "NoEnvironmentFileEvenWithTheProcessVariables",
     .environment = std::nullopt,
     .process = {{"NRVL_HOME", "/opt/zelk"}, {"NRVL_DATA", "/data/zelk"}},
     .files = {{kCurrentManifest, R"({"version": "3.1.0"})"}},
     .want = {},
     .v_output = "ERROR[time] open /etc/environment: no such file or directory \n" + kSampleBanner},
    {.name = "HomeFromTheProcessWhenTheFileHasNone",
     .environment = "NRVL_HOME=\nNRVL_LOG=/var/log/zelk\n",
     .process = {{"NRVL_HOME", "/opt/zelk"}, {"NRVL_DATA", "/data/zelk"}, {"NRVL_LOG", "/var/log/other"}},
     .files = {{kCurrentManifest, R"({"version": "3.1.0"})"}},
     .want = Found("/opt/zelk", "3.1.0"),
     .v_output = kSampleBanner + "Found Zelk installed in /opt/zelk, version: 3.1.0\n"},
    {.name = "HomeThatDoesNotExist",
     .environment = kEnvironment,
     .files = {{"/var/www/html/resources/zelk.json", R"({"version": "1.3.2"})"}},
     .want = {.installedHome = "/opt/zelk"},
     .v_output = kSampleBanner},
    // The places are taken in their canonical form, as install now writes them.
    {.name = "CurrentLayout",
     .environment = "NRVL_HOME=\"/opt/zelk/\"\nNRVL_DATA=/data//zelk\nNRVL_LOG=/var/log/other/../zelk/.\n",
     .files = {{kCurrentManifest, R"({"version": "3.1.0"})"},
               {"/var/www/html/resources/zelk.json", R"({"version": "1.3.2"})"}},
     .want = Found("/opt/zelk", "3.1.0"),
     .v_output = kSampleBanner + "Found Zelk installed in /opt/zelk, version: 3.1.0\n"},
    {.name = "CurrentLayoutWithAnUnparsableManifest",
     .environment = kEnvironment,
     .files = {{kCurrentManifest, "{not json\n"}, {"/var/www/html/resources/zelk.json", R"({"version": "1.3.2"})"}},
     .want = Found("/opt/zelk", "Unknown"),
     .v_output = "WARNING[time] yaml-cpp: error at line 2, column 1: end of map flow not found \n" + kSampleBanner +
                 "Found Zelk installed in /opt/zelk, version: Unknown\n"},
    // The manifest is the product user's to write: what a version holding
    // a control character would do to the terminal, -v shows quoted.
    {.name = "VersionAndHomeWithControlCharacters",
     .environment = "NRVL_HOME=/opt/zelk\x1b[8m\nNRVL_DATA=/data/zelk\nNRVL_LOG=/var/log/zelk\n",
     .files = {{"/opt/zelk\x1b[8m/portal_vk/zelk.json", R"({"version": "3.1.0\u001b]2;owned\u0007\r"})"}},
     .want = Found("/opt/zelk\x1b[8m", "Unknown"),
     .v_output = "WARNING[time] Installed version \"3.1.0\\x1b]2;owned\\a\\r\" in "
                 "\"/opt/zelk\\x1b[8m/portal_vk/zelk.json\" is not numbers joined by \".\" or \"-\"; taken as "
                 "Unknown \n" +
                 kSampleBanner + "Found Zelk installed in \"/opt/zelk\\x1b[8m\", version: Unknown\n"},
    // A backup directory is named after the version.
    {.name = "VersionWithASlash",
     .environment = kEnvironment,
     .files = {{kCurrentManifest, R"({"version": "3.1/../../../tmp/x"})"}},
     .want = Found("/opt/zelk", "Unknown"),
     .v_output = "WARNING[time] Installed version \"3.1/../../../tmp/x\" in /opt/zelk/portal_vk/zelk.json is not "
                 "numbers joined by \".\" or \"-\"; taken as Unknown \n" +
                 kSampleBanner + "Found Zelk installed in /opt/zelk, version: Unknown\n"},
    // The layout is told by where the manifest is; the version it gives
    // only by what it shows.
    {.name = "OldLayoutWithAVersionWithASlash",
     .environment = kEnvironment,
     .files = {{"/var/www/html/resources/zelk.json", R"({"version": "1.3/2"})"}},
     .dirs = {"/opt/zelk"},
     .want = Found("/opt/zelk", "Unknown", true),
     .v_output = "WARNING[time] Installed version \"1.3/2\" in /var/www/html/resources/zelk.json is not numbers "
                 "joined by \".\" or \"-\"; taken as Unknown \n" +
                 kSampleBanner + "Found Zelk installed in /opt/zelk, version: Unknown\n"},
    {.name = "OldLayout",
     .environment = kEnvironment + "NORVALIS_LOCAL_REPOSITORY=/opt/norvalis/repository/\n",
     .files = {{"/var/www/html/resources/zelk.json", R"({"version": "1.3.2"})"}},
     .dirs = {"/opt/zelk"},
     .want = Found("/opt/zelk", "1.3.2", true, "/opt/norvalis/repository"),
     .v_output = kSampleBanner + "Found Zelk installed in /opt/zelk, version: 1.3.2\n"},
    {.name = "OldLayoutRepositoryFromTheFileOnly",
     .environment = kEnvironment,
     .process = {{"NORVALIS_LOCAL_REPOSITORY", "/opt/elsewhere"}},
     .files = {{"/var/www/html/resources/zelk.json", R"({"version": "1.3.2"})"}},
     .dirs = {"/opt/zelk"},
     .want = Found("/opt/zelk", "1.3.2", true),
     .v_output = kSampleBanner + "Found Zelk installed in /opt/zelk, version: 1.3.2\n"},
    {.name = "OldLayoutWithoutAVersionCannotBeTold",
     .environment = kEnvironment + "NORVALIS_LOCAL_REPOSITORY=/opt/norvalis/repository\n",
     .files = {{"/var/www/html/resources/zelk.json", "{}"}},
     .dirs = {"/opt/zelk"},
     .want = Untold(Found("/opt/zelk", "Unknown"),
                    "it has no portal_vk/zelk.json, and /var/www/html/resources/zelk.json, the old layout's manifest, "
                    "gives no version (Missing version)"),
     .v_output = "WARNING[time] Missing version                              \n" + kSampleBanner +
                 "Found Zelk installed in /opt/zelk, version: Unknown\n"},
    // An upgrade failed after its rename, here once the new release's
    // manifest was in place: -v does not take the half-built home for an
    // installation of that version.
    {.name = "UpgradeThatDidNotFinish",
     .environment = kEnvironment,
     .files = {{kCurrentManifest, R"({"version": "3.2.0"})"},
               {kUpgradeRecord, "home=/opt/zelk\nbackup=" + kBackup +
                                    "\ndata=/data/zelk\nlog=/var/log/zelk\nowner=root\nversion=3.1.0\nto=3.2.0\n"
                                    "layout=current\ninode={inode}\n"}},
     .dirs = {kBackup},
     .want = Found("/opt/zelk", "3.2.0"),
     .v_output = kSampleBanner +
                 "Found an incomplete Zelk installation in /opt/zelk, version: 3.2.0: its upgrade did "
                 "not finish; the installation before it is kept in " +
                 kBackup + "\n"},
    // Its backup put back in the home after the old layout's removal took
    // the manifest and the lines of /etc/environment: the record tells
    // them.
    {.name = "OldLayoutPutBackAfterItsUpgradeFailed",
     .environment = "",
     .files = {{kUpgradeRecord,
                "home=/opt/zelk\nbackup=/opt/zelk-1.3.2-2024-01-02-03.04.05\ndata=/data/zelk\n"
                "log=/var/log/zelk\nowner=zelk\nversion=1.3.2\nto=3.2.0\nlayout=1.3\ninode={inode}\n"}},
     .dirs = {"/opt/zelk"},
     .want = PutBack(Found("/opt/zelk", "1.3.2", true)),
     .v_output = kSampleBanner + "Found Zelk installed in /opt/zelk, version: 1.3.2\n"},
};

// Each instance gets its own work directory through work_. Process variables are undone in
// TearDown, while /etc/environment is replaced at the start of the next SetUp.
class StartUpTest : public ::testing::TestWithParam<FoundCase> {
  protected:
    void SetUp() override {
        const FoundCase& state = GetParam();
        // Removed first, so that a nullopt case cannot see the file an earlier case wrote.
        fs::remove("/etc/environment");
        if (state.environment) test::Spit("/etc/environment", *state.environment);
        // The directories come before the files, so /opt/zelk exists when its inode is read for a
        // record.
        for (const auto& dir : state.dirs) fs::create_directories(dir);
        // content is a copy, so the replacement below leaves kStates unchanged for the second test
        // of the same case.
        for (auto [path, content] : state.files) {
            if (const std::size_t at = content.find("{inode}"); at != std::string::npos) {
                // 7 is the length of "{inode}". The record then names the inode of the /opt/zelk
                // now in the sandbox, the value the start-up compares against.
                content.replace(at, 7, ops::EntryInode("/opt/zelk"));
            }
            test::Spit(path, content);
        }
        // The third argument 1 overwrites any value already set. TearDown unsets each name again.
        for (const auto& [name, value] : state.process) ::setenv(name.c_str(), value.c_str(), 1);
        // The package the installer is run from, holding the sample zelk.yaml and zelk.json.
        test::PackageBuilder(work_.path())
            .File("zelk.yaml", test::kSampleZelkYaml)
            .File("zelk.json", test::kSampleZelkJson);
    }
    void TearDown() override {
        // Without this, a case's process variables would leak into every later case in this
        // process.
        for (const auto& [name, value] : GetParam().process) ::unsetenv(name.c_str());
        test::ResetRunValues();
    }

    test::ScopedWorkDir work_;
};

// Runs the start-up in-process, then reads the run values it left behind.
TEST_P(StartUpTest, RunValues) {
    const FoundCase& state = GetParam();
    // Clears whatever an earlier test set, so the values read afterwards come from this
    // FindInstallation alone.
    test::ResetRunValues();
    // A deliberate stale value. The last check then shows that FindInstallation always overwrites
    // the previous version, even with "" when nothing is installed.
    install::SetPreviousVersion("stale");
    {
        // Holds back the log lines during the call. Their text is checked through -v instead.
        test::LogCapture quiet;
        FindInstallation();
    }
    const InstalledState& got = installedState();
    EXPECT_EQ(got.installedHome, state.want.installedHome);
    EXPECT_EQ(got.installedData, state.want.installedData);
    EXPECT_EQ(got.installedLog, state.want.installedLog);
    EXPECT_EQ(got.installedOwner, state.want.installedOwner);
    EXPECT_EQ(got.installedVersion, state.want.installedVersion);
    EXPECT_EQ(got.zelk13Installed, state.want.zelk13Installed);
    EXPECT_EQ(got.localRepository, state.want.localRepository);
    EXPECT_EQ(got.layoutUntold, state.want.layoutUntold);
    EXPECT_EQ(got.upgradePutBack, state.want.upgradePutBack);
    // The previous version handed to install is the installed version found, "Unknown" included.
    EXPECT_EQ(install::previousVersion(), state.want.installedVersion);
}

// The real installer in a child process, which reads the same sandbox files and its inherited
// environment.
TEST_P(StartUpTest, VersionSwitch) {
    // Starts at -1 so the check cannot pass on an untouched value.
    int status = -1;
    std::string out = test::SpawnCapture({test::InstallerPath().string(), "-v"}, status);
    // -v exits with 0 in every state, even when /etc/environment is missing.
    EXPECT_EQ(status, 0);
    // Log times become "[time]", as the expected strings are written.
    EXPECT_EQ(test::MaskLogTimes(out), GetParam().v_output);
}

// Test names come from the case names, so each name must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(InstalledStates, StartUpTest, ::testing::ValuesIn(kStates),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk::driver
