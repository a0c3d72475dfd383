// Runs inside a sandbox: ownership and permissions of fixed paths and the
// batch file sweep of the installation directory.
#include "driver/service_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ops/host_facts.h"
#include "ops/product_info.h"
#include "ops/tree_walk.h"
#include "support/file_holds.h"
#include "support/file_mode.h"
#include "support/file_tree.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/run_values.h"
#include "support/spawn.h"

namespace zelk::driver {
namespace {

namespace fs = std::filesystem;
using Argvs = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;

// Every test uses this one layout. /opt/norvalis and /data, the parents of Home and Data, are the
// directories the expected chmod o+xr calls open.
const model::ZELK kZelk = {
    .Home = "/opt/norvalis/zelk", .Data = "/data/norvalis", .Log = "/var/log/norvalis", .Owner = "zelk"};

class ServiceControlTest : public ::testing::Test {
  protected:
    // Run values are reset at both SetUp and TearDown, so no test starts or ends with another's
    // values.
    void SetUp() override {
        test::ResetRunValues();
        // Home and Data always exist at the start. Log and the config directory are removed, so a
        // test creates them only when it needs them.
        for (const auto& dir : {kZelk.Home, kZelk.Data}) fs::create_directories(dir);
        fs::remove_all(kZelk.Log);
        fs::remove_all(ops::kZelkConfigDir);
    }
    // NRVL_HOME is process-wide, and several tests set it for removeBatFiles, so it is cleared
    // after each one.
    void TearDown() override {
        ::unsetenv("NRVL_HOME");
        test::ResetRunValues();
    }
};

// With Log and the product info file present, postInstall also chowns Log, opens /var/log and
// chowns /etc/zelk. Without them, only the Home and Data chowns and the two parent chmods run, in
// the order listed.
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
          {"chmod", "o+xr", "/var/log"},
          {"chown", "-R", "zelk:zelk", "/etc/zelk"},
          {"chmod", "o+xr", "/opt/norvalis"},
          {"chmod", "o+xr", "/data"}}},
        {"neither",
         false,
         false,
         {{"chown", "-R", "zelk:zelk", "/opt/norvalis/zelk"},
          {"chown", "-R", "zelk:zelk", "/data/norvalis"},
          {"chmod", "o+xr", "/opt/norvalis"},
          {"chmod", "o+xr", "/data"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have created Log and the info file, so both are removed before
        // this case decides what exists.
        fs::remove_all(kZelk.Log);
        fs::remove_all(ops::kZelkConfigDir);
        if (c.log_exists) fs::create_directories(kZelk.Log);
        if (c.info_exists) test::Spit(ops::kZelkInfoFile, "{}");
        test::RecordingRunner runner;
        test::LogCapture capture;
        postInstall(kZelk);
        EXPECT_EQ(runner.Argvs(), c.argvs);
        std::vector<std::string> closed = {kZelk.Home, kZelk.Data};
        if (c.log_exists) closed.push_back(kZelk.Log);
        // No command closes Home, Data or Log, yet each must have no bits left for others, so
        // postInstall does that itself rather than through the runner.
        for (const std::string& dir : closed) EXPECT_EQ(test::ModeOf(dir) & 07, 0u) << dir;
    }
}

TEST_F(ServiceControlTest, FailedOwnershipOrPermissionEndsTheRun) {
    const struct {
        const char* name;
        // For example, chown's second call is the /data/norvalis one. chmod's first call is
        // /opt/norvalis because Log is absent, so /var/log is never opened.
        const char* program;  // fails its call-th run; nullptr: none fails
        int call;
        const char* failure;  // the error's text that ends the run
        const char* message;
    } cases[] = {
        {"chown", "chown", 2, "exit status 1", "Failed to change the folder ownership: /data/norvalis"},
        {"chmod of the parent", "chmod", 1, "exit status 1", "Failed to set folder's permissions: /opt/norvalis"},
        {"walk of the home", nullptr, 0, "open /opt/norvalis/zelk: no such file or directory",
         "Failed to set folder's permissions: /opt/norvalis/zelk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With Home removed, the in-process walk of Home fails to open it, and no runner call has
        // to fail.
        if (c.program == nullptr) fs::remove_all(kZelk.Home);
        // The block runs in a child process. The logger writes to stderr there because the death
        // test's pattern matches stderr, where it expects the message line and then, on a later
        // line, the failure text.
        EXPECT_EXIT(
            {
                test::RecordingRunner runner;
                if (c.program != nullptr) runner.FailCall(c.program, c.call, "denied", "exit status 1");
                ops::standardLogger().SetWriter(
                    [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
                postInstall(kZelk);
            },
            ::testing::ExitedWithCode(1), "msg=\"" + std::string(c.message) + "\"\n[^\n]*msg=\"" + c.failure + "\"\n");
        // Home is created again because the walk case deleted it and later cases need it.
        fs::create_directories(kZelk.Home);
    }
}

TEST_F(ServiceControlTest, BatchFilesGoAndNothingElse) {
    const fs::path home = kZelk.Home;
    // The suffix test is case-sensitive and applies to the name's end, so keep.BAT and x.bat.txt
    // stay, while a name with a space still goes.
    for (const char* file : {"a b.bat", "a", "b", "x.bat.txt", "lib/run.bat", "lib/deep/er/w.bat", "lib/keep.BAT"}) {
        test::Spit(home / file, "x");
    }
    // A directory named dir.bat is kept, but the .bat file inside it is removed.
    fs::create_directories(home / "dir.bat/inner");
    test::Spit(home / "dir.bat/inner/i.bat", "x");
    test::Spit("/srv/outside/o.bat", "x");
    // Neither the directory link nor the file link may lead the sweep outside Home. link.bat goes,
    // but its target survives.
    fs::create_directory_symlink("/srv/outside", home / "out");
    fs::create_symlink("/srv/outside/o.bat", home / "link.bat");
    ::setenv("NRVL_HOME", kZelk.Home.c_str(), 1);
    test::RecordingRunner runner;
    test::LogCapture capture;
    removeBatFiles();
    // The sweep runs no command and logs nothing.
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_THAT(test::Tree(home), ElementsAre("a", "b", "dir.bat/", "dir.bat/inner/", "lib/", "lib/deep/",
                                              "lib/deep/er/", "lib/keep.BAT", "out", "x.bat.txt"));
    EXPECT_TRUE(fs::exists("/srv/outside/o.bat"));
}

// The home is the product user's while root walks it: a directory or file
// swapped, once the walk has looked at it (the walk's probe is the moment),
// for a link to root's own leads neither walk there, and for a device node
// is never opened, though it loses the bits as chmod -R takes them. The walk
// goes on with what it opened.
TEST_F(ServiceControlTest, AWalkOfTheHomeNeverActsThroughWhatIsSwappedIn) {
    const fs::path home = kZelk.Home;
    const fs::path victim = "/root/victim";
    const fs::path walked = home / "sub/precious.bat";
    // The file moves out of the home, where no walk reaches it.
    const auto file_moved = [&] { fs::rename(walked, "/srv/precious.bat.moved"); };
    const struct {
        const char* name;
        void (*walk)();
        // The swap is done as the product user would do it in the walked file's place.
        std::function<void()> swap;  // what the product user does at the walked file's place
        const char* moved;           // where the walked file is then
        unsigned mode;               // its mode after the walk; 0: gone
        unsigned swapped_in;         // the mode of the device node swapped in after the walk; 0: none
        Lines log;
    } cases[] = {
        {"mode change, directory swapped",
         [] { permissions(kZelk.Home, kZelk.Owner); },
         [&] {
             fs::rename(home / "sub", home / "sub.moved");
             fs::create_directory_symlink(victim, home / "sub");
         },
         "/opt/norvalis/zelk/sub.moved/precious.bat",
         0640,
         0,
         {"debug: Recursively change /opt/norvalis/zelk folder's permissions to o-xr",
          "debug: Change /opt/norvalis folder's permissions to o+xr"}},
        {"mode change, file swapped",
         [] { permissions(kZelk.Home, kZelk.Owner); },
         [&] {
             file_moved();
             fs::create_symlink(victim / "precious.bat", walked);
         },
         "/srv/precious.bat.moved",
         0644,
         0,
         {"debug: Recursively change /opt/norvalis/zelk folder's permissions to o-xr",
          "debug: Change /opt/norvalis folder's permissions to o+xr"}},
        {"mode change, file swapped for a device node",
         [] { permissions(kZelk.Home, kZelk.Owner); },
         [&] {
             file_moved();
             // The device node is created 0644 and then chmod-ed to 0644, so the umask cannot
             // change the mode the walk starts from.
             ASSERT_EQ(::mknod(walked.c_str(), S_IFCHR | 0644, ::makedev(1, 3)), 0);
             ASSERT_EQ(::chmod(walked.c_str(), 0644), 0);
         },
         "/srv/precious.bat.moved",
         0644,
         0640,
         {"debug: Recursively change /opt/norvalis/zelk folder's permissions to o-xr",
          "debug: Change /opt/norvalis folder's permissions to o+xr"}},
        {".bat clean-up, directory swapped",
         [] { removeBatFiles(); },
         [&] {
             fs::rename(home / "sub", home / "sub.moved");
             fs::create_directory_symlink(victim, home / "sub");
         },
         "/opt/norvalis/zelk/sub.moved/precious.bat",
         0,
         0,
         {}},
    };
    ::setenv("NRVL_HOME", kZelk.Home.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home);
        fs::remove_all(victim);
        fs::remove("/srv/precious.bat.moved");
        fs::create_directories("/srv");
        test::Spit(walked, "mine", 0644);
        test::Spit(victim / "precious.bat", "precious", 0600);
        fs::permissions(victim, fs::perms(0700));
        test::OpenWatch watch(home / "sub");
        int swaps = 0;
        // The probe fires for each path the walk looks at. The swap runs only the first time it
        // fires for the walked file, so there is exactly one swap mid-walk.
        ops::SetWalkProbeForTests([&](const std::string& path) {
            if (path == walked && swaps++ == 0) c.swap();
        });
        test::RecordingRunner runner;
        test::LogCapture capture;
        c.walk();
        // The probe captures this iteration's case and counter by reference, so it is cleared
        // before they go out of scope.
        ops::SetWalkProbeForTests(nullptr);

        // Exactly one swap proves the walk reached the walked file's path, so the checks below
        // test a real mid-walk swap.
        EXPECT_EQ(swaps, 1);
        EXPECT_EQ(test::Slurp(victim / "precious.bat"), "precious");
        EXPECT_EQ(test::ModeOf(victim / "precious.bat"), 0600u);
        // Neither root's file nor its directory may change in content or mode, whichever way the
        // swap points.
        EXPECT_EQ(test::ModeOf(victim), 0700u);
        if (c.mode == 0) {
            EXPECT_FALSE(fs::exists(c.moved));
        } else {
            // For example, the moved file in sub.moved went 0644 to 0640 because the walk kept its
            // open directory; a file moved out of Home keeps 0644.
            EXPECT_EQ(test::ModeOf(c.moved), c.mode);
        }
        if (c.swapped_in != 0) {
            // The device node swapped in goes from 0644 to 0640, losing the other bits, yet the
            // watch below shows it was never opened.
            EXPECT_EQ(test::ModeOf(walked), c.swapped_in);
        }
        // No case may open precious.bat, whether the walk changes modes or deletes files.
        EXPECT_THAT(watch.Opened(), Not(Contains("precious.bat")));
        EXPECT_EQ(capture.lines(), c.log);
    }
}

TEST_F(ServiceControlTest, BatchFileSweepWithoutAHomeDoesNothing) {
    test::Spit("stray.bat", "x");
    // An empty NRVL_HOME, a missing one and an unset one each leave stray.bat in the working
    // directory, so an empty home is never taken to mean the current directory.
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
        // On Ubuntu, each unit is restarted and then enabled before the next unit, in this order.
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
        // Only getenforce answers, with Enforcing. Every other command gets an empty result.
        runner.SetReply([](const ops::Command& command) {
            if (command.program == "getenforce") return ops::RunResult{"Enforcing\n", Error()};
            return ops::RunResult{};
        });
        // The second systemctl call (the schema_vk enable) fails, but the other enables still run,
        // and no unit is restarted.
        runner.FailCall("systemctl", 2, "Failed to enable unit", "exit status 1");
        test::LogCapture capture;
        startServices(true);
        Argvs want = {{"getenforce"}};
        for (const auto& unit : units) want.push_back({"systemctl", "enable", unit});
        EXPECT_EQ(runner.Argvs(), want);
        // The warning is logged exactly once, not once per unit.
        EXPECT_EQ(std::count(capture.lines().begin(), capture.lines().end(),
                             "warning: Zelk services will not be started because Red Hat SELinux is enabled. "
                             "Please refer to the documentation and start the services."),
                  1);
    }
}

TEST_F(ServiceControlTest, ServicesStopInReverseOrderWithTiming) {
    test::RecordingRunner runner;
    // The second stop (launcher_vk) fails with status 5, but the stops that follow still run.
    runner.FailCall("systemctl", 2, "Unit launcher_vk.service not loaded.", "exit status 5");
    test::LogCapture capture;
    // The units stop in the reverse of their start order.
    stopServices();
    EXPECT_EQ(runner.Argvs(), (Argvs{{"systemctl", "stop", "nginx.service"},
                                     {"systemctl", "stop", "launcher_vk.service"},
                                     {"systemctl", "stop", "schema_vk.service"},
                                     {"systemctl", "stop", "logback_vk.service"}}));
    EXPECT_EQ(capture.lines().front(), "info: Stopping the Zelk services ...");
    // The timing line is checked last, after every stop.
    EXPECT_THAT(capture.lines().back(), ::testing::MatchesRegex("info: Zelk services stopped in [0-9.]+ seconds"));
}

}  // namespace
}  // namespace zelk::driver
