// Runs inside a sandbox: ownership and permissions of fixed paths and the
// batch file sweep of the installation directory.
#include "driver/service_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ops/host_facts.h"
#include "ops/product_info.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/run_values.h"
#include "support/spawn.h"

namespace zelk::driver {
namespace {

namespace fs = std::filesystem;
using Argvs = std::vector<std::vector<std::string>>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const model::ZELK kZelk = {
    .Home = "/opt/norvalis/zelk", .Data = "/data/norvalis", .Log = "/var/log/norvalis", .Owner = "zelk"};

class ServiceControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ResetRunValues();
        for (const auto& dir : {kZelk.Home, kZelk.Data}) fs::create_directories(dir);
        fs::remove_all(kZelk.Log);
        fs::remove_all(ops::kZelkConfigDir);
    }
    void TearDown() override {
        ::unsetenv("NRVL_HOME");
        test::ResetRunValues();
    }
};

TEST_F(ServiceControlTest, PostInstallOwnsAndClosesWhatExists) {
    const struct {
        const char* name;
        bool log_exists, info_exists;
        Argvs argvs;
    } cases[] = {
        {"log and product info file",
         true,
         true,
         {{"chown", "-R", "zelk:zelk", "/opt/norvalis/zelk"},
          {"chown", "-R", "zelk:zelk", "/data/norvalis"},
          {"chown", "-R", "zelk:zelk", "/var/log/norvalis"},
          {"chmod", "-R", "o-xr", "/var/log/norvalis"},
          {"chmod", "o+xr", "/var/log"},
          {"chown", "-R", "zelk:zelk", "/etc/zelk"},
          {"chmod", "-R", "o-xr", "/opt/norvalis/zelk"},
          {"chmod", "o+xr", "/opt/norvalis"},
          {"chmod", "-R", "o-xr", "/data/norvalis"},
          {"chmod", "o+xr", "/data"}}},
        {"neither",
         false,
         false,
         {{"chown", "-R", "zelk:zelk", "/opt/norvalis/zelk"},
          {"chown", "-R", "zelk:zelk", "/data/norvalis"},
          {"chmod", "-R", "o-xr", "/opt/norvalis/zelk"},
          {"chmod", "o+xr", "/opt/norvalis"},
          {"chmod", "-R", "o-xr", "/data/norvalis"},
          {"chmod", "o+xr", "/data"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(kZelk.Log);
        fs::remove_all(ops::kZelkConfigDir);
        if (c.log_exists) fs::create_directories(kZelk.Log);
        if (c.info_exists) test::Spit(ops::kZelkInfoFile, "{}");
        test::RecordingRunner runner;
        test::LogCapture capture;
        postInstall(kZelk);
        EXPECT_EQ(runner.Argvs(), c.argvs);
    }
}

TEST_F(ServiceControlTest, FailedOwnershipOrPermissionEndsTheRun) {
    const struct {
        const char* program;
        int call;
        const char* message;
    } cases[] = {
        {"chown", 2, "error: Failed to change the folder ownership: /data/norvalis"},
        {"chmod", 1, "error: Failed to set folder's permissions: /opt/norvalis/zelk"},
        {"chmod", 2, "error: Failed to set folder's permissions: /opt/norvalis"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.call));
        EXPECT_EXIT(
            {
                test::RecordingRunner runner;
                runner.FailCall(c.program, c.call, "denied", "exit status 1");
                ops::standardLogger().SetWriter(
                    [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
                postInstall(kZelk);
            },
            ::testing::ExitedWithCode(1), std::string(c.message).substr(7));
    }
}

TEST_F(ServiceControlTest, BatchFilesGoAndNothingElse) {
    const fs::path home = kZelk.Home;
    for (const char* file : {"a b.bat", "a", "b", "x.bat.txt", "lib/run.bat", "lib/deep/er/w.bat", "lib/keep.BAT"}) {
        test::Spit(home / file, "x");
    }
    fs::create_directories(home / "dir.bat/inner");
    test::Spit(home / "dir.bat/inner/i.bat", "x");
    test::Spit("/srv/outside/o.bat", "x");
    fs::create_directory_symlink("/srv/outside", home / "out");
    fs::create_symlink("/srv/outside/o.bat", home / "link.bat");
    ::setenv("NRVL_HOME", kZelk.Home.c_str(), 1);
    test::RecordingRunner runner;
    test::LogCapture capture;
    removeBatFiles();
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_TRUE(capture.lines().empty());
    std::vector<std::string> left;
    for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
        left.push_back(it->path().lexically_relative(home).string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAre("a", "b", "dir.bat", "dir.bat/inner", "lib", "lib/deep", "lib/deep/er",
                                  "lib/keep.BAT", "out", "x.bat.txt"));
    EXPECT_TRUE(fs::exists("/srv/outside/o.bat"));
}

TEST_F(ServiceControlTest, BatchFileSweepWithoutAHomeDoesNothing) {
    test::Spit("stray.bat", "x");
    for (const char* home : {"", "/nonexistent"}) {
        ::setenv("NRVL_HOME", home, 1);
        removeBatFiles();
    }
    ::unsetenv("NRVL_HOME");
    removeBatFiles();
    EXPECT_TRUE(fs::exists("stray.bat"));
}

TEST_F(ServiceControlTest, ServicesStartInOrderOrAreOnlyEnabledUnderSELinux) {
    const std::vector<std::string> units = {"logback_vk.service", "schema_vk.service", "launcher_vk.service",
                                            "nginx.service"};
    {
        SCOPED_TRACE("started and enabled");
        ops::SetHostFacts({.osName = "Ubuntu"});
        test::RecordingRunner runner;
        test::LogCapture capture;
        startServices(true);
        Argvs want;
        for (const auto& unit : units) {
            want.push_back({"systemctl", "restart", unit});
            want.push_back({"systemctl", "enable", unit});
        }
        EXPECT_EQ(runner.Argvs(), want);
    }
    {
        SCOPED_TRACE("SELinux enforcing, a failing enable passed over");
        ops::SetHostFacts({.isRedHat = true});
        test::RecordingRunner runner;
        runner.SetReply([](const ops::Command& command) {
            if (command.program == "getenforce") return ops::RunResult{"Enforcing\n", Error()};
            return ops::RunResult{};
        });
        runner.FailCall("systemctl", 2, "Failed to enable unit", "exit status 1");
        test::LogCapture capture;
        startServices(true);
        Argvs want = {{"getenforce"}};
        for (const auto& unit : units) want.push_back({"systemctl", "enable", unit});
        EXPECT_EQ(runner.Argvs(), want);
        EXPECT_EQ(std::count(capture.lines().begin(), capture.lines().end(),
                             "warning: Zelk services will not be started because Red Hat SELinux is enabled. "
                             "Please refer to the documentation and start the services."),
                  1);
    }
}

TEST_F(ServiceControlTest, ServicesStopInReverseOrderWithTiming) {
    test::RecordingRunner runner;
    runner.FailCall("systemctl", 2, "Unit launcher_vk.service not loaded.", "exit status 5");
    test::LogCapture capture;
    stopServices();
    EXPECT_EQ(runner.Argvs(), (Argvs{{"systemctl", "stop", "nginx.service"},
                                     {"systemctl", "stop", "launcher_vk.service"},
                                     {"systemctl", "stop", "schema_vk.service"},
                                     {"systemctl", "stop", "logback_vk.service"}}));
    EXPECT_EQ(capture.lines().front(), "info: Stopping the Zelk services ...");
    EXPECT_THAT(capture.lines().back(), ::testing::MatchesRegex("info: Zelk services stopped in [0-9.]+ seconds"));
}

}  // namespace
}  // namespace zelk::driver
