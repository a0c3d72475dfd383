// Runs inside a sandbox: the driver is parked under the sandbox's /tmp.
#include "install/oracle_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/file_mode.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/spawn.h"

namespace zelk::install {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Argvs = std::vector<std::vector<std::string>>;

const std::string kOldHome = "/opt/norvalis/zelk-1.4.2-2021-03-04-15.26.07";
const std::string kHome = "/opt/norvalis/zelk";
const std::string kNewHome = "/opt/norvalis/zelk-new";
const std::string kDriverDir = "/opt/norvalis/zelk/apps/collector/database/qarv_col_vk/home/lib";
const std::string kNewDriverDir = "/opt/norvalis/zelk-new/apps/collector/database/qarv_col_vk/home/lib";
const std::string kLoop = ": too many levels of symbolic links";

TEST(OracleDriver, DirectoryBelowTheInstallation) { EXPECT_EQ(OracleDriverDir(kHome + "/"), kDriverDir); }

TEST(OracleDriver, ParkedInAFreshPrivateDirectoryAndPutBack) {
    test::Spit(kDriverDir + "/ojdbc8.jar", "the driver");
    test::Spit("/tmp/ojdbc8.jar", "planted");
    fs::create_directories(kNewDriverDir);

    test::LogCapture log;
    const std::optional<std::string> parked = ParkOracleJarFile(kHome);
    ASSERT_TRUE(parked);
    EXPECT_TRUE(parked->starts_with("/tmp/zelk-ojdbc8.")) << *parked;
    EXPECT_EQ(test::ModeOf(*parked), 0700u);
    EXPECT_EQ(test::Slurp(*parked + "/ojdbc8.jar"), "the driver");

    fs::remove_all(kHome);
    RestoreOracleJarFile(parked, kNewHome);
    EXPECT_EQ(test::Slurp(kNewDriverDir + "/ojdbc8.jar"), "the driver");
    EXPECT_EQ(test::Slurp("/tmp/ojdbc8.jar"), "planted");
    // Once the driver is back, nothing of it stays in /tmp.
    EXPECT_FALSE(fs::exists(*parked));
    EXPECT_EQ(log.lines(), (Lines{"info: Copy file " + kDriverDir + "/ojdbc8.jar -> " + *parked,
                                  "info: Copy file " + *parked + "/ojdbc8.jar -> " + kNewDriverDir}));
}

// The entries of /tmp. The source and build trees may be bound in there too,
// so a test compares a listing with an earlier one.
std::vector<std::string> TmpEntries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("/tmp")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OracleDriver, WithoutADriverNothingIsParkedAndAPlantedOneStaysOut) {
    test::Spit("/tmp/ojdbc8.jar", "planted");
    const std::vector<std::string> before = TmpEntries();
    fs::create_directories(kDriverDir);
    fs::create_directories(kNewDriverDir);

    test::LogCapture log;
    const std::optional<std::string> parked = ParkOracleJarFile(kHome);
    EXPECT_FALSE(parked);
    RestoreOracleJarFile(parked, kNewHome);
    EXPECT_FALSE(fs::exists(kNewDriverDir + "/ojdbc8.jar"));
    EXPECT_TRUE(log.lines().empty());
    // No parking directory was made.
    EXPECT_EQ(TmpEntries(), before);
}

TEST(OracleDriver, CopiedInProcessOnlyWhenThereIsADriver) {
    test::Spit(kOldHome + "/lib/ojdbc8.jar", "the driver", 0640);
    fs::create_directories(kDriverDir);
    test::RecordingRunner runner;
    test::UmaskScope mask(022);
    test::LogCapture log;

    CopyOracleJarFile(kOldHome + "/none", kDriverDir);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(fs::exists(kDriverDir + "/ojdbc8.jar"));

    CopyOracleJarFile(kOldHome + "/lib", kDriverDir);
    EXPECT_EQ(test::Slurp(kDriverDir + "/ojdbc8.jar"), "the driver");
    EXPECT_EQ(test::ModeOf(kDriverDir + "/ojdbc8.jar"), 0644u);
    EXPECT_EQ(log.lines(), (Lines{"info: Copy file " + kOldHome + "/lib/ojdbc8.jar -> " + kDriverDir}));
    EXPECT_TRUE(runner.calls().empty());
}

// A copy cut short (here by the file size limit, as a full /tmp would) or
// a destination that is missing: two warnings each, and the directory made
// for parking goes again.
TEST(OracleDriver, AFailedCopyIsTwoWarningsAndNothingParked) {
    test::Spit(kDriverDir + "/ojdbc8.jar", "the driver");
    const std::vector<std::string> before = TmpEntries();
    const std::string driver = kDriverDir + "/ojdbc8.jar";
    const std::string warning = "warning: Unable to copy Oracle JDBC driver:" + driver;
    test::LogCapture log;

    CopyOracleJarFile(kDriverDir, kNewDriverDir);
    std::optional<std::string> parked;
    {
        test::FileSizeLimit limit(4);
        parked = ParkOracleJarFile(kHome);
    }
    EXPECT_FALSE(parked);
    RestoreOracleJarFile(parked, kNewHome);

    ASSERT_EQ(log.lines().size(), 6u);
    const std::string parking_dir = log.lines()[3].substr(log.lines()[3].rfind(' ') + 1);
    EXPECT_TRUE(parking_dir.starts_with("/tmp/zelk-ojdbc8.")) << parking_dir;
    EXPECT_EQ(log.lines(), (Lines{"info: Copy file " + driver + " -> " + kNewDriverDir, warning,
                                  "warning: open " + kNewDriverDir + "/ojdbc8.jar: no such file or directory",
                                  "info: Copy file " + driver + " -> " + parking_dir, warning,
                                  "warning: write " + parking_dir + "/ojdbc8.jar: file too large"}));
    EXPECT_EQ(TmpEntries(), before);
}

// The application directories are the product user's to write: a link there
// to a file only root may read is never parked nor put back, and a link in
// the new installation is replaced, never written through.
TEST(OracleDriver, LinksAreNeverFollowed) {
    test::Spit("/root/secret", "root only\n", 0600);
    test::Spit("/root/lib/ojdbc8.jar", "root only\n", 0600);
    test::Spit("/root/apps/collector/database/qarv_col_vk/home/lib/ojdbc8.jar", "root only\n", 0600);
    const std::string driver = kDriverDir + "/ojdbc8.jar";
    const struct {
        const char* name;
        std::string link;
        std::string target;
    } cases[] = {
        {"Driver", driver, "/root/secret"},
        {"DriverDirectory", kDriverDir, "/root/lib"},
        {"ApplicationsDirectory", kHome + "/apps", "/root/apps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("/opt/norvalis");
        fs::create_directories(fs::path(c.link).parent_path());
        fs::create_symlink(c.target, c.link);
        const std::vector<std::string> before = TmpEntries();
        test::LogCapture log;
        EXPECT_FALSE(ParkOracleJarFile(kHome));
        ASSERT_EQ(log.lines().size(), 3u);
        EXPECT_TRUE(log.lines()[0].starts_with("info: Copy file " + driver + " -> /tmp/zelk-ojdbc8."))
            << log.lines()[0];
        EXPECT_EQ(Lines(log.lines().begin() + 1, log.lines().end()),
                  (Lines{"warning: Unable to copy Oracle JDBC driver:" + driver, "warning: open " + c.link + kLoop}));
        EXPECT_EQ(TmpEntries(), before);
    }

    // Put back into a new installation that holds a link in the driver's
    // place: the link is replaced, never written through. One on the way
    // there, below the installation directory, stops the copy.
    fs::remove_all("/opt/norvalis");
    test::Spit(driver, "the driver");
    const std::optional<std::string> parked = ParkOracleJarFile(kHome);
    ASSERT_TRUE(parked);
    test::Spit("/etc/shadow-copy", "host file\n", 0640);
    fs::create_directories(kNewDriverDir);
    fs::create_symlink("/etc/shadow-copy", kNewDriverDir + "/ojdbc8.jar");
    test::LogCapture log;
    RestoreOracleJarFile(parked, kNewHome);
    EXPECT_EQ(log.lines(), (Lines{"info: Copy file " + *parked + "/ojdbc8.jar -> " + kNewDriverDir}));
    EXPECT_FALSE(fs::is_symlink(kNewDriverDir + "/ojdbc8.jar"));
    EXPECT_EQ(test::Slurp(kNewDriverDir + "/ojdbc8.jar"), "the driver");

    fs::remove_all(kNewHome);
    test::Spit("/root/apps/collector/database/qarv_col_vk/home/lib/ojdbc8.jar", "root only\n", 0600);
    fs::create_directories(kNewHome);
    fs::create_symlink("/root/apps", kNewHome + "/apps");
    const std::optional<std::string> parked_again = ParkOracleJarFile(kHome);
    ASSERT_TRUE(parked_again);
    log.Clear();
    RestoreOracleJarFile(parked_again, kNewHome);
    EXPECT_EQ(log.lines(), (Lines{"info: Copy file " + *parked_again + "/ojdbc8.jar -> " + kNewDriverDir,
                                  "warning: Unable to copy Oracle JDBC driver:" + *parked_again + "/ojdbc8.jar",
                                  "warning: open " + kNewHome + "/apps" + kLoop}));
    // The old installation keeps the driver: the parked copy goes all the same.
    EXPECT_FALSE(fs::exists(*parked_again));
    EXPECT_EQ(test::Slurp("/etc/shadow-copy"), "host file\n");
    EXPECT_EQ(test::Slurp("/root/apps/collector/database/qarv_col_vk/home/lib/ojdbc8.jar"), "root only\n");
}

}  // namespace
}  // namespace zelk::install
