// Runs inside a sandbox: the driver is parked under the sandbox's /tmp with
// the real cp.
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
const std::string kNewHome = "/opt/norvalis/zelk";
const std::string kDriverDir = "/opt/norvalis/zelk/apps/collector/database/qarv_col_vk/home/lib";
const std::string kNewDriverDir = "/opt/norvalis/zelk-new/apps/collector/database/qarv_col_vk/home/lib";

TEST(OracleDriver, DirectoryBelowTheInstallation) { EXPECT_EQ(OracleDriverDir(kNewHome + "/"), kDriverDir); }

TEST(OracleDriver, ParkedInAFreshPrivateDirectoryAndPutBack) {
    test::Spit(kDriverDir + "/ojdbc8.jar", "the driver");
    test::Spit("/tmp/ojdbc8.jar", "planted");
    fs::create_directories(kNewDriverDir);

    test::LogCapture log;
    const std::optional<std::string> parked = ParkOracleJarFile(kDriverDir);
    ASSERT_TRUE(parked);
    EXPECT_TRUE(parked->starts_with("/tmp/zelk-ojdbc8.")) << *parked;
    EXPECT_EQ(test::ModeOf(*parked), 0700u);
    EXPECT_EQ(test::Slurp(*parked + "/ojdbc8.jar"), "the driver");

    fs::remove_all("/opt/norvalis/zelk");
    RestoreOracleJarFile(parked, kNewDriverDir);
    EXPECT_EQ(test::Slurp(kNewDriverDir + "/ojdbc8.jar"), "the driver");
    EXPECT_EQ(test::Slurp("/tmp/ojdbc8.jar"), "planted");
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
    const std::optional<std::string> parked = ParkOracleJarFile(kDriverDir);
    EXPECT_FALSE(parked);
    RestoreOracleJarFile(parked, kNewDriverDir);
    EXPECT_FALSE(fs::exists(kNewDriverDir + "/ojdbc8.jar"));
    EXPECT_TRUE(log.lines().empty());
    // No parking directory was made.
    EXPECT_EQ(TmpEntries(), before);
}

TEST(OracleDriver, CopyRunsCpOnlyWhenThereIsADriver) {
    test::Spit(kOldHome + "/lib/ojdbc8.jar", "the driver");
    test::RecordingRunner runner;
    test::LogCapture log;

    CopyOracleJarFile(kOldHome + "/none", kDriverDir);
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_TRUE(log.lines().empty());

    CopyOracleJarFile(kOldHome + "/lib", kDriverDir);
    EXPECT_EQ(runner.Argvs(), (Argvs{{"cp", kOldHome + "/lib/ojdbc8.jar", kDriverDir}}));
    EXPECT_TRUE(runner.calls()[0].command.dir.empty());
    EXPECT_TRUE(runner.calls()[0].command.env.empty());
    EXPECT_EQ(log.lines(), (Lines{"info: Copy file " + kOldHome + "/lib/ojdbc8.jar -> " + kDriverDir}));
}

TEST(OracleDriver, AFailedCopyIsTwoWarningsAndNothingParked) {
    test::Spit(kDriverDir + "/ojdbc8.jar", "the driver");
    const std::string output = "cp: error writing '/tmp/x/ojdbc8.jar': No space left on device\n";
    test::RecordingRunner runner;
    runner.FailCall("cp", 1, output, "exit status 1");
    runner.FailCall("cp", 2, output, "exit status 1");
    test::LogCapture log;

    CopyOracleJarFile(kDriverDir, kNewDriverDir);
    const std::optional<std::string> parked = ParkOracleJarFile(kDriverDir);
    EXPECT_FALSE(parked);
    RestoreOracleJarFile(parked, kNewDriverDir);

    ASSERT_EQ(runner.calls().size(), 2u);
    const std::string driver = kDriverDir + "/ojdbc8.jar";
    const std::string warning = "warning: Unable to copy Oracle JDBC driver:" + driver;
    EXPECT_EQ(log.lines(), (Lines{"info: Copy file " + driver + " -> " + kNewDriverDir, warning, "warning: " + output,
                                  "info: Copy file " + driver + " -> " + runner.calls()[1].command.args[1], warning,
                                  "warning: " + output}));
}

}  // namespace
}  // namespace zelk::install
