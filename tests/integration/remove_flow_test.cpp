// The removal steps inside a sandbox: /etc/environment and the unit files are
// real files; every program goes to the recording runner.
#include "driver/remove_flow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "driver/installed_state.h"
#include "driver/old_layout_removal.h"
#include "ops/host_facts.h"
#include "ops/installer_version.h"
#include "ops/logger.h"
#include "support/log_capture.h"
#include "support/pattern.h"
#include "support/recording_runner.h"
#include "support/run_values.h"
#include "support/spawn.h"

namespace zelk::driver {
namespace {

namespace fs = std::filesystem;
using Argvs = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

const model::ZELK kInstalled = {
    .Home = "/opt/norvalis/zelk", .Data = "/data/norvalis", .Log = "/var/log/norvalis", .Owner = "zelk"};
// The PATH line plus three product lines. Tests that reach the environment rewrite expect only the
// PATH line to remain.
const std::string kEnvironment =
    "PATH=\"/usr/bin\"\nNRVL_HOME=/opt/norvalis/zelk\nNRVL_DATA=/data/norvalis\nNRVL_LOG=/var/log/norvalis\n";
// The order here is the order in which the units are removed.
const char* const kUnits[] = {"launcher_vk", "schema_vk", "logback_vk"};

// Log lines with the seconds of timing lines replaced by "N".
Lines Masked(const Lines& lines) {
    // Built once for all calls. Only a timing suffix at the end of a line is replaced: "Removed
    // NGINX in 0.03 seconds" becomes "Removed NGINX in N seconds". Other lines pass unchanged.
    static const test::Pattern seconds(R"( in [0-9]+\.[0-9]{2} seconds$)");
    Lines masked;
    for (const auto& line : lines) masked.push_back(seconds.Replace(line, " in N seconds"));
    return masked;
}

std::string UnitFile(const std::string& unit) { return "/lib/systemd/system/" + unit + ".service"; }

class RemoveFlowTest : public ::testing::Test {
  protected:
    // Tests with several cases call SetUp again in their loops, which brings back the environment
    // file and the unit files an earlier case removed or rewrote.
    void SetUp() override {
        test::ResetRunValues();
        // Ubuntu is the family unless a test sets otherwise.
        UseFamily(false);
        test::Spit("/etc/environment", kEnvironment);
        for (const char* unit : kUnits) test::Spit(UnitFile(unit), "[Unit]\n");
        // The home, where start-up found the installation: a record without
        // an owner then means none was found, not that the home is gone.
        fs::create_directories(kInstalled.Home);
    }
    void TearDown() override { test::ResetRunValues(); }

    // Only isRedHat is set; every other host fact keeps its default.
    static void UseFamily(bool redHat) { ops::SetHostFacts({.isRedHat = redHat}); }
    // Start-up found kInstalled of the old layout, of the installer's version.
    static void FoundOldLayout() {
        // The installed version equals the installer's, and zelk13Installed is set. RemoveFlow
        // then takes the old layout's path and logs "Removing Zelk v1.3.2".
        ops::SetInstallerVersion("1.3.2");
        SetInstalledState({.installedHome = kInstalled.Home,
                           .installedOwner = "zelk",
                           .installedVersion = "1.3.2",
                           .zelk13Installed = true});
    }

    // The fixture's own runner, whose argvs the first test reads.
    test::RecordingRunner runner_;
};

// Each unit is stopped, disabled and its file deleted before the next unit. A single daemon-reload
// comes after all three.
TEST_F(RemoveFlowTest, ServicesStopDisableAndDeleteEachUnitThenReloadOnce) {
    test::LogCapture log;
    removeZelkServices();
    EXPECT_EQ(runner_.Argvs(), (Argvs{{"systemctl", "stop", "launcher_vk.service"},
                                      {"systemctl", "disable", "launcher_vk.service"},
                                      {"rm", "-f", "/lib/systemd/system/launcher_vk.service"},
                                      {"systemctl", "stop", "schema_vk.service"},
                                      {"systemctl", "disable", "schema_vk.service"},
                                      {"rm", "-f", "/lib/systemd/system/schema_vk.service"},
                                      {"systemctl", "stop", "logback_vk.service"},
                                      {"systemctl", "disable", "logback_vk.service"},
                                      {"rm", "-f", "/lib/systemd/system/logback_vk.service"},
                                      {"systemctl", "daemon-reload"}}));
    // The schema browser has no timing line; the system logger's covers the reload.
    EXPECT_EQ(Masked(log.lines()),
              (Lines{"info: Removing the Launcher service ...", "info: Stopping launcher_vk.service",
                     "info: Disabling launcher_vk.service", "info: Removed the Launcher service in N seconds",
                     "info: Removing the Schema service ...", "info: Stopping schema_vk.service",
                     "info: Disabling schema_vk.service", "info: Removing the System Logger service ...",
                     "info: Stopping logback_vk.service", "info: Disabling logback_vk.service",
                     "info: Removed the System Logger service in N seconds", "info: Successfully removed Zelk"}));
}

// Any failed step clears the success flag, and no later success sets it back. A unit file that is
// already gone does not count as a failure.
TEST_F(RemoveFlowTest, ServicesSummaryTellsWhetherEveryUnitAndTheReloadWent) {
    const struct {
        const char* name;
        std::function<void(test::RecordingRunner&)> fail;
        Lines lines;  // at info level and above
    } cases[] = {
        {"UnitFileAlreadyGone",
         [](test::RecordingRunner&) { fs::remove(UnitFile("schema_vk")); },
         {"info: Removing the Launcher service ...", "info: Stopping launcher_vk.service",
          "info: Disabling launcher_vk.service", "info: Removed the Launcher service in N seconds",
          "info: Removing the Schema service ...", "info: Stopping schema_vk.service",
          "info: schema_vk.service was already removed.", "info: Removing the System Logger service ...",
          "info: Stopping logback_vk.service", "info: Disabling logback_vk.service",
          "info: Removed the System Logger service in N seconds", "info: Successfully removed Zelk"}},
        {"FirstUnitFailsLaterOnesDoNotSetTheFlagBack",
         [](test::RecordingRunner& r) { r.FailCall("systemctl", 1, "Failed to stop\n", "exit status 5"); },
         {"info: Removing the Launcher service ...", "info: Stopping launcher_vk.service", "error: Failed to stop\n",
          "error: exit status 5", "info: Removed the Launcher service in N seconds",
          "info: Removing the Schema service ...", "info: Stopping schema_vk.service",
          "info: Disabling schema_vk.service", "info: Removing the System Logger service ...",
          "info: Stopping logback_vk.service", "info: Disabling logback_vk.service",
          "info: Removed the System Logger service in N seconds",
          "warning: Failed to remove Zelk, see the log file for details"}},
        {"ReloadFails",
         [](test::RecordingRunner& r) { r.FailCall("systemctl", 7, "", "exit status 1"); },
         {"info: Removing the Launcher service ...", "info: Stopping launcher_vk.service",
          "info: Disabling launcher_vk.service", "info: Removed the Launcher service in N seconds",
          "info: Removing the Schema service ...", "info: Stopping schema_vk.service",
          "info: Disabling schema_vk.service", "info: Removing the System Logger service ...",
          "info: Stopping logback_vk.service", "info: Disabling logback_vk.service", "error: ", "error: exit status 1",
          "info: Removed the System Logger service in N seconds",
          "warning: Failed to remove Zelk, see the log file for details"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        test::RecordingRunner runner;
        c.fail(runner);
        // Capturing at info level leaves out the debug lines of program output.
        test::LogCapture log(ops::Level::kInfo);
        removeZelkServices();
        EXPECT_EQ(Masked(log.lines()), c.lines);
    }
}

// Only a RabbitMQ or OpenJDK failure turns the summary into the warning. An NGINX failure is
// logged but the summary still reports success.
TEST_F(RemoveFlowTest, DependenciesSummaryFollowsRabbitMQAndOpenJDKOnly) {
    const struct {
        const char* name;
        const char* program;  // fails on its first call
        int call;
        Lines lines;  // at info level and above
    } cases[] = {
        {"AllSucceed",
         "",
         0,
         {"info: Removing the third-party dependencies...", "info:   Removing NGINX ...",
          "info:   Removed NGINX in N seconds", "info:   Removing RabbitMQ ...",
          "info:   Removed RabbitMQ in N seconds", "info:   Removing OpenJDK ...",
          "info:   Removed OpenJDK in N seconds", "info: Successfully removed the third-party dependencies"}},
        {"NginxFails",
         "apt",
         1,
         {"info: Removing the third-party dependencies...", "info:   Removing NGINX ...", "warning: E: locked\n",
          "error: exit status 100", "info:   Removed NGINX in N seconds", "info:   Removing RabbitMQ ...",
          "info:   Removed RabbitMQ in N seconds", "info:   Removing OpenJDK ...",
          "info:   Removed OpenJDK in N seconds", "info: Successfully removed the third-party dependencies"}},
        {"RabbitMQFails",
         "apt",
         2,
         {"info: Removing the third-party dependencies...", "info:   Removing NGINX ...",
          "info:   Removed NGINX in N seconds", "info:   Removing RabbitMQ ...", "warning: E: locked\n",
          "warning: exit status 100", "info:   Removed RabbitMQ in N seconds", "info:   Removing OpenJDK ...",
          "info:   Removed OpenJDK in N seconds",
          "warning: Failed to remove the third-party dependencies, see the log file for details"}},
        {"OpenJDKFails",
         "apt-get",
         2,
         {"info: Removing the third-party dependencies...", "info:   Removing NGINX ...",
          "info:   Removed NGINX in N seconds", "info:   Removing RabbitMQ ...",
          "info:   Removed RabbitMQ in N seconds", "info:   Removing OpenJDK ...", "error: E: locked\n",
          "warning: exit status 100", "info:   Removed OpenJDK in N seconds",
          "warning: Failed to remove the third-party dependencies, see the log file for details"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingRunner runner;
        if (c.call > 0) runner.FailCall(c.program, c.call, "E: locked\n", "exit status 100");
        test::LogCapture log(ops::Level::kInfo);
        removeZelkDeps(kInstalled);
        EXPECT_EQ(Masked(log.lines()), c.lines);
        // Only the all-success case compares argvs.
        if (c.call > 0) continue;
        // NGINX, then RabbitMQ with socat, then OpenJDK. The nginx user leaves the owner's group
        // between the NGINX steps.
        EXPECT_EQ(runner.Argvs(), (Argvs{{"apt", "autoremove", "--purge", "nginx*", "-y"},
                                         {"rm", "-fr", "/etc/nginx"},
                                         {"gpasswd", "-d", "nginx", "zelk"},
                                         {"apt", "autoremove", "--purge", "rabbitmq*", "erlang*", "esl-erlang*", "-y"},
                                         {"apt-get", "remove", "-y", "socat"},
                                         {"apt-get", "autoremove", "-y", "openjdk-8-jdk-headless"}}));
    }
}

// On Red Hat the repository is disabled and only nginx is removed by yum; on Ubuntu it is deleted
// from sources.list and the list is refreshed. On both, the local repository is deleted last only
// when one is recorded.
TEST_F(RemoveFlowTest, OldLayoutProgramsPerFamily) {
    const struct {
        const char* name;
        bool redHat;
        std::string repository;
        Argvs argvs;
        Lines debug;  // the debug lines that are no program output
    } cases[] = {
        {"RedHat",
         true,
         "/opt/norvalis/repo",
         {{"yum", "autoremove", "-y", "nginx"},
          {"yum-config-manager", "--disable", "zelklocal"},
          {"rm", "-rf", "/etc/nginx", "/etc/rabbitmq", "/var/lib/rabbitmq"},
          {"rm", "-rf", "/var/www/html"},
          {"gpasswd", "-d", "www-data", "zelk"},
          {"rm", "-rf", "/opt/norvalis/repo"}},
         {"debug: Disable the Zelk repository"}},
        {"Ubuntu",
         false,
         "/opt/norvalis/repo",
         {{"apt", "autoremove", "--purge", "nginx*", "rabbitmq*", "erlang*", "-y"},
          {"sed", "-i", "/norvalis/d", "/etc/apt/sources.list"},
          {"apt", "update"},
          {"rm", "-rf", "/var/www/html"},
          {"gpasswd", "-d", "www-data", "zelk"},
          {"rm", "-rf", "/opt/norvalis/repo"}},
         {"debug: Remove the Zelk repository"}},
        {"NoLocalRepository",
         false,
         "",
         {{"apt", "autoremove", "--purge", "nginx*", "rabbitmq*", "erlang*", "-y"},
          {"sed", "-i", "/norvalis/d", "/etc/apt/sources.list"},
          {"apt", "update"},
          {"rm", "-rf", "/var/www/html"},
          {"gpasswd", "-d", "www-data", "zelk"}},
         {"debug: Remove the Zelk repository"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        UseFamily(c.redHat);
        // The recorded repository decides the final rm -rf. An empty path leaves that command out,
        // as the NoLocalRepository case shows.
        SetInstalledState({.zelk13Installed = true, .localRepository = c.repository});
        // The repository line is added to the file, and after the removal only the PATH line
        // remains. The removal therefore takes this line out together with the product's lines.
        test::Spit("/etc/environment", kEnvironment + "NORVALIS_LOCAL_REPOSITORY=" + c.repository + "\n");
        test::RecordingRunner runner;
        // Every command succeeds with "out\n". Only the package removal's output is logged, at
        // debug level.
        runner.SetReply([](const ops::Command&) { return ops::RunResult{"out\n", Error()}; });
        test::LogCapture log;
        EXPECT_FALSE(removeZelk13({kInstalled.Home, kInstalled.Data, kInstalled.Log}).failed());
        EXPECT_EQ(runner.Argvs(), c.argvs);
        Lines expected = {"debug: out\n"};  // the package removal's output
        expected.insert(expected.end(), c.debug.begin(), c.debug.end());
        EXPECT_EQ(log.lines(), expected);
        EXPECT_EQ(test::Slurp("/etc/environment"), "PATH=\"/usr/bin\"\n");
    }
}

// Every program fails, yet all of them run. Their failures are warnings, and only the environment
// file's failure is returned.
TEST_F(RemoveFlowTest, OldLayoutFailuresAreWarningsAndEveryProgramStillRuns) {
    SetInstalledState({.zelk13Installed = true, .localRepository = "/opt/norvalis/repo"});
    test::RecordingRunner runner;
    runner.SetReply([](const ops::Command& command) {
        return ops::RunResult{command.program + " failed\n", Error("exit status 1")};
    });
    fs::remove("/etc/environment");
    test::LogCapture log;
    // The environment lines' failure is the caller's to report.
    EXPECT_EQ(removeZelk13({kInstalled.Home, kInstalled.Data, kInstalled.Log}).text(),
              "open /etc/environment: no such file or directory");
    // On Ubuntu, with a repository recorded: apt, sed, apt, rm, gpasswd and rm make 6 calls.
    EXPECT_EQ(runner.Argvs().size(), 6u);
    // The package removal logs its output only, and at debug level too.
    EXPECT_EQ(log.lines(), (Lines{"warning: apt failed\n", "debug: apt failed\n", "debug: Remove the Zelk repository",
                                  "warning: sed failed\n", "warning: exit status 1", "warning: apt failed\n",
                                  "warning: exit status 1", "warning: rm failed\n", "warning: exit status 1",
                                  "warning: gpasswd failed\n", "warning: exit status 1", "warning: rm failed\n",
                                  "warning: exit status 1"}));
}

// zelkCleanup's programs with Clean, the certificate's key being the family's.
Argvs CleanCalls(const std::string& key) {
    return {{"rm", "-rf", "/opt/norvalis/zelk"},
            {"rm", "-rf", "--one-file-system", "/data/norvalis"},
            {"rm", "-rf", "--one-file-system", "/var/log/norvalis"},
            {"rm", "-rf", "/etc/zelk"},
            {"rm", "-f", "/etc/ssl/certs/nrvl-zelk-self-signed.crt", "/etc/ssl/certs/dhparam.pem"},
            {"rm", "-f", key},
            {"userdel", "-f", "zelk"},
            {"groupdel", "zelk"}};
}

// Without Clean only the home and the owner's account are removed. The account is left when the
// owner is root or empty.
TEST_F(RemoveFlowTest, CleanupOrderWithAndWithoutClean) {
    const struct {
        const char* name;
        bool redHat;
        bool clean;
        std::string owner;
        Argvs argvs;
    } cases[] = {
        {"Ubuntu",
         false,
         false,
         "zelk",
         {{"rm", "-rf", "/opt/norvalis/zelk"}, {"userdel", "-f", "zelk"}, {"groupdel", "zelk"}}},
        {"UbuntuClean", false, true, "zelk", CleanCalls("/etc/ssl/private/nrvl-zelk-self-signed.key")},
        {"RedHatClean", true, true, "zelk", CleanCalls("/etc/pki/tls/private/nrvl-zelk-self-signed.key")},
        {"OwnerRoot", false, false, "root", {{"rm", "-rf", "/opt/norvalis/zelk"}}},
        {"NoOwner", false, false, "", {{"rm", "-rf", "/opt/norvalis/zelk"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        UseFamily(c.redHat);
        // A copy with the owner changed, so kInstalled stays the same for the next case.
        model::ZELK zelk = kInstalled;
        zelk.Owner = c.owner;
        test::RecordingRunner runner;
        test::LogCapture log;
        zelkCleanup(zelk, {.Clean = c.clean});
        EXPECT_EQ(runner.Argvs(), c.argvs);
        EXPECT_EQ(log.lines(), (Lines{"info: Removing the Zelk user and directories",
                                      "info: Successfully removed Zelk user and directories"}));
        // The environment file is rewritten in every case, with or without Clean.
        EXPECT_EQ(test::Slurp("/etc/environment"), "PATH=\"/usr/bin\"\n");
    }
}

// Nothing found installed: the removal still runs with empty paths, and the
// user is left alone.
TEST_F(RemoveFlowTest, CleanupWithNothingFoundRunsRmOnEmptyPaths) {
    test::RecordingRunner runner;
    test::LogCapture log;
    // Empty paths go to rm as empty arguments, and with no owner no userdel or groupdel runs.
    zelkCleanup({}, {.Clean = true});
    EXPECT_EQ(runner.Argvs(),
              (Argvs{{"rm", "-rf", ""},
                     {"rm", "-rf", "--one-file-system", ""},
                     {"rm", "-rf", "--one-file-system", ""},
                     {"rm", "-rf", "/etc/zelk"},
                     {"rm", "-f", "/etc/ssl/certs/nrvl-zelk-self-signed.crt", "/etc/ssl/certs/dhparam.pem"},
                     {"rm", "-f", "/etc/ssl/private/nrvl-zelk-self-signed.key"}}));
    // The summary still reports success.
    EXPECT_EQ(log.lines().back(), "info: Successfully removed Zelk user and directories");
}

// Any failed step clears the success flag. Two failures do not: userdel reporting that the user
// does not exist, and groupdel, whose result is never looked at.
TEST_F(RemoveFlowTest, CleanupFailuresClearTheFlagExceptAMissingUser) {
    using Fail = std::function<void(test::RecordingRunner&)>;
    const struct {
        const char* name;
        Fail fail;
        Lines lines;  // between the start line and the summary
        bool removed;
        // The eight calls of CleanCalls.
        std::size_t calls = 8;
    } cases[] = {
        {"UserDoesNotExist",
         [](test::RecordingRunner& r) {
             r.FailCall("userdel", 1, "userdel: user 'zelk' does not exist\n", "exit status 6");
         },
         {},
         true},
        {"GroupdelIsNotLookedAt",
         [](test::RecordingRunner& r) {
             r.FailCall("groupdel", 1, "groupdel: group 'zelk' does not exist\n", "exit status 6");
         },
         {},
         true},
        {"UserInUse",
         [](test::RecordingRunner& r) {
             // A user in use adds a note on killing the process.
             r.FailCall("userdel", 1, "userdel: user zelk is currently used by process 4242\n", "exit status 8");
         },
         {"warning: userdel: user zelk is currently used by process 4242\n", "warning: exit status 8",
          "warning: Note: try to kill the process using 'kill -9 [process id]'"},
         false},
        {"UserdelFailsOtherwise",
         [](test::RecordingRunner& r) {
             r.FailCall("userdel", 1, "userdel: cannot lock /etc/passwd\n", "exit status 10");
         },
         {"warning: userdel: cannot lock /etc/passwd\n", "warning: exit status 10"},
         false},
        // The home that stays is root's before its owner's account goes.
        {"HomeRemovalFails",
         [](test::RecordingRunner& r) { r.FailCall("rm", 1, "rm: cannot remove\n", "exit status 1"); },
         {"warning: rm: cannot remove\n", "warning: exit status 1",
          "debug: Change of /opt/norvalis/zelk folder to root:root",
          "debug: Change /opt/norvalis/zelk folder's permissions to o-rwx"},
         false,
         10},
        {"LogRemovalFails",
         [](test::RecordingRunner& r) { r.FailCall("rm", 3, "rm: cannot remove\n", "exit status 1"); },
         {"warning: rm: cannot remove\n", "warning: exit status 1"},
         false},
        {"CertificateKeyRemovalFails",
         [](test::RecordingRunner& r) { r.FailCall("rm", 6, "rm: cannot remove key\n", "exit status 1"); },
         {"warning: rm: cannot remove key\n", "warning: exit status 1"},
         false},
        {"EnvironmentFileMissing",
         [](test::RecordingRunner&) { fs::remove("/etc/environment"); },
         {"warning: open /etc/environment: no such file or directory"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        test::RecordingRunner runner;
        c.fail(runner);
        test::LogCapture log;
        zelkCleanup(kInstalled, {.Clean = true});
        Lines expected = {"info: Removing the Zelk user and directories"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back(c.removed
                               ? "info: Successfully removed Zelk user and directories"
                               : "warning: Failed to remove Zelk user and directories, see the log file for details");
        EXPECT_EQ(log.lines(), expected);
        // Every step runs whatever the earlier ones gave.
        EXPECT_EQ(runner.Argvs().size(), c.calls);
    }
}

// Paths from /etc/environment reach rm -rf: the root directory, system
// directories (an installation made with "/var/log" as its log directory)
// and relative paths (taken from the working directory) are refused.
TEST_F(RemoveFlowTest, CleanupRefusesTheRootSystemDirectoriesAndRelativePaths) {
    // Paths are judged after "." and ".." are resolved: "/opt/.." resolves to the root and
    // "/usr/local/bin/.." to /usr/local. Trailing slashes do not hide a system directory.
    const struct {
        std::string path;
        std::string warning;
    } cases[] = {
        {"/", "warning: Not removing \"/\": the root directory"},
        {"//", "warning: Not removing \"//\": the root directory"},
        {"/opt/..", "warning: Not removing \"/opt/..\": the root directory"},
        {"/./", "warning: Not removing \"/./\": the root directory"},
        {"data", "warning: Not removing \"data\": not an absolute path"},
        {"./", "warning: Not removing \"./\": not an absolute path"},
        {"..", "warning: Not removing \"..\": not an absolute path"},
        {"/var/log", "warning: Not removing \"/var/log\": a system directory"},
        {"/var/lib/", "warning: Not removing \"/var/lib/\": a system directory"},
        {"/usr/local/bin/..", "warning: Not removing \"/usr/local/bin/..\": a system directory"},
        {"/home", "warning: Not removing \"/home\": a system directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SetUp();
        test::RecordingRunner runner;
        test::LogCapture log;
        // The owner is unset, so no account steps run. Only the refused Data path drops out of the
        // list, and the summary is the failure warning.
        zelkCleanup({.Home = "/opt/norvalis/zelk", .Data = c.path, .Log = "/var/log/norvalis"}, {.Clean = true});
        EXPECT_EQ(runner.Argvs(),
                  (Argvs{{"rm", "-rf", "/opt/norvalis/zelk"},
                         {"rm", "-rf", "--one-file-system", "/var/log/norvalis"},
                         {"rm", "-rf", "/etc/zelk"},
                         {"rm", "-f", "/etc/ssl/certs/nrvl-zelk-self-signed.crt", "/etc/ssl/certs/dhparam.pem"},
                         {"rm", "-f", "/etc/ssl/private/nrvl-zelk-self-signed.key"}}));
        EXPECT_EQ(log.lines(),
                  (Lines{"info: Removing the Zelk user and directories", c.warning,
                         "warning: Failed to remove Zelk user and directories, see the log file for details"}));
    }
}

// The old layout's OpenJDK removal runs after its own removal, without a
// spinner or a summary: a failure is one warning.
TEST_F(RemoveFlowTest, OldLayoutOpenJDKFailureIsOnlyAWarning) {
    // The old layout with the options left at their defaults, so the cleanup runs without Clean.
    FoundOldLayout();
    test::RecordingRunner runner;
    // None of the old layout's own steps use apt-get, so its first call is the OpenJDK removal.
    runner.FailCall("apt-get", 1, "E: locked\n", "exit status 100");
    test::LogCapture log(ops::Level::kInfo);
    RemoveFlow(kInstalled, {});
    EXPECT_EQ(runner.Argvs(), (Argvs{{"apt", "autoremove", "--purge", "nginx*", "rabbitmq*", "erlang*", "-y"},
                                     {"sed", "-i", "/norvalis/d", "/etc/apt/sources.list"},
                                     {"apt", "update"},
                                     {"rm", "-rf", "/var/www/html"},
                                     {"gpasswd", "-d", "www-data", "zelk"},
                                     {"apt-get", "autoremove", "-y", "openjdk-8-jdk-headless"},
                                     {"rm", "-rf", "/opt/norvalis/zelk"},
                                     {"userdel", "-f", "zelk"},
                                     {"groupdel", "zelk"}}));
    // The OpenJDK failure logs the output at error level and the status as a warning, with no
    // timing or summary line. The cleanup after it still reports success.
    EXPECT_EQ(log.lines(),
              (Lines{"info: Removing Zelk v1.3.2 ...", "info:   Removing OpenJDK ...", "error: E: locked\n",
                     "warning: exit status 100", "info: Removing the Zelk user and directories",
                     "info: Successfully removed Zelk user and directories"}));
}

// Renames onto /etc/environment seen by a watch on /etc: each whole rewrite
// of the file is one.
class EnvironmentRewrites {
  public:
    // Non-blocking, so the read in Count returns nothing once the queue is drained, instead of
    // waiting.
    EnvironmentRewrites() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        // The temporary names moved from keep two renames onto one name
        // apart: the kernel merges an event with the same one just before.
        EXPECT_GE(::inotify_add_watch(fd_, "/etc", IN_MOVED_FROM | IN_MOVED_TO), 0);
    }
    ~EnvironmentRewrites() { ::close(fd_); }
    EnvironmentRewrites(const EnvironmentRewrites&) = delete;
    EnvironmentRewrites& operator=(const EnvironmentRewrites&) = delete;

    // Reading drains the queue, so a second Count sees only renames made after the first.
    int Count() const {
        int count = 0;
        // The buffer is aligned for the event header so that the cast below reads a properly
        // aligned struct.
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            // The records vary in length: a fixed header followed by len bytes of name. Several
            // can arrive in one read.
            for (const char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // A name is only present when len is above zero. The padded name ends in a NUL, so
                // string_view stops at the real end.
                if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 &&
                    std::string_view(event->name) == "environment") {
                    ++count;
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

  private:
    // The inotify descriptor, closed in the destructor. Copying is deleted so that only one object
    // ever closes it.
    int fd_;
};

// The old layout's removal takes the product's lines out of /etc/environment
// once: the cleanup reports how that went, and a failure is not hidden by a
// second rewrite.
TEST_F(RemoveFlowTest, OldLayoutRewritesTheEnvironmentFileOnce) {
    // The removal touches the environment file once. A missing file gives zero renames and a
    // warning, with no second attempt.
    const struct {
        const char* name;
        bool present;
        int rewrites;
        Lines lines;  // at warning level and above
    } cases[] = {
        {"Present", true, 1, {}},
        {"Missing",
         false,
         0,
         {"warning: open /etc/environment: no such file or directory",
          "warning: Failed to remove Zelk user and directories, see the log file for details"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (!c.present) fs::remove("/etc/environment");
        FoundOldLayout();
        test::RecordingRunner runner;
        test::LogCapture log(ops::Level::kWarning);
        // Created after SetUp and FoundOldLayout, so only renames made by RemoveFlow are counted.
        const EnvironmentRewrites rewrites;
        RemoveFlow(kInstalled, {});
        EXPECT_EQ(rewrites.Count(), c.rewrites);
        EXPECT_EQ(log.lines(), c.lines);
        if (c.present) {
            EXPECT_EQ(test::Slurp("/etc/environment"), "PATH=\"/usr/bin\"\n");
        }
    }
}

TEST_F(RemoveFlowTest, OldLayoutLocalRepositoryAtTheRootIsRefused) {
    // The recorded repository is the root directory itself.
    SetInstalledState({.zelk13Installed = true, .localRepository = "/"});
    test::RecordingRunner runner;
    test::LogCapture log(ops::Level::kWarning);
    EXPECT_FALSE(removeZelk13({kInstalled.Home, kInstalled.Data, kInstalled.Log}).failed());
    // gpasswd stays the last command, so the rm -rf of "/" never runs, and the removal still
    // succeeds.
    EXPECT_EQ(runner.Argvs().back(), (std::vector<std::string>{"gpasswd", "-d", "www-data", "zelk"}));
    EXPECT_EQ(log.lines(), (Lines{"warning: Not removing \"/\": it holds \"/opt/norvalis/zelk\""}));
}

// Deleting a local repository that is, holds or lies inside one of the
// product's directories would take that directory along (an upgrade's
// backup beside the home, with the only copy of the broker password), as
// it would the package the run works from and /etc/zelk.
TEST_F(RemoveFlowTest, OldLayoutLocalRepositoryKeepsTheProductsDirectories) {
    // A directory beside the home, passed to the removal as one of the kept directories.
    const std::string backup = "/opt/norvalis/zelk-1.3.5-2026-01-02-03.04.05";
    // Refused repositories are compared with these directories, with the working directory and
    // with /etc/zelk, in three ways: equal to one ("it is"), containing one ("it holds") or inside
    // one ("it lies inside").
    const std::vector<std::string> kept = {kInstalled.Home, backup, kInstalled.Data, kInstalled.Log};
    // Restored at the end. EXPECT checks do not return early, so the restore runs even when a case
    // fails.
    const fs::path previous_dir = fs::current_path();
    fs::create_directories("/srv/dl/zelk-3.2.0");
    // Running from /srv/dl/zelk-3.2.0 makes that directory one the removal must keep.
    fs::current_path("/srv/dl/zelk-3.2.0");
    fs::create_directories(backup);
    fs::create_directories("/srv/repo");
    fs::create_directories(kInstalled.Data);
    // Links are followed before comparing. /srv/link-to-norvalis resolves to /opt/norvalis, which
    // holds the home, and /srv/link-to-data/norvalis/repo resolves to a path inside
    // /data/norvalis.
    fs::create_symlink("/opt/norvalis", "/srv/link-to-norvalis");
    fs::create_symlink("/data", "/srv/link-to-data");
    const struct {
        std::string repository;
        std::string warning;  // "" when the repository is removed
    } cases[] = {
        {"/opt/norvalis", "warning: Not removing \"/opt/norvalis\": it holds \"/opt/norvalis/zelk\""},
        {backup, "warning: Not removing \"" + backup + "\": it is \"" + backup + "\""},
        {backup + "/repo", "warning: Not removing \"" + backup + "/repo\": it lies inside \"" + backup + "\""},
        {"/data/norvalis/repo", "warning: Not removing \"/data/norvalis/repo\": it lies inside \"/data/norvalis\""},
        {"/srv/link-to-norvalis", "warning: Not removing \"/srv/link-to-norvalis\": it holds \"/opt/norvalis/zelk\""},
        {"/srv/link-to-data/norvalis/repo",
         "warning: Not removing \"/srv/link-to-data/norvalis/repo\": it lies inside \"/data/norvalis\""},
        {"/srv/dl", "warning: Not removing \"/srv/dl\": it holds \"/srv/dl/zelk-3.2.0\""},
        {"/srv/dl/zelk-3.2.0", "warning: Not removing \"/srv/dl/zelk-3.2.0\": it is \"/srv/dl/zelk-3.2.0\""},
        {"/etc/zelk", "warning: Not removing \"/etc/zelk\": it is \"/etc/zelk\""},
        {"/opt/norvalis/repo", ""},
        {"/srv/repo", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repository);
        // No SetUp between cases; the directories and links made above stay for every case.
        SetInstalledState({.zelk13Installed = true, .localRepository = c.repository});
        test::RecordingRunner runner;
        test::LogCapture log(ops::Level::kWarning);
        EXPECT_FALSE(removeZelk13(kept).failed());
        const std::vector<std::string> gpasswd = {"gpasswd", "-d", "www-data", "zelk"};
        const std::vector<std::string> rm = {"rm", "-rf", c.repository};
        EXPECT_EQ(runner.Argvs().back(), c.warning.empty() ? rm : gpasswd);
        EXPECT_EQ(log.lines(), c.warning.empty() ? Lines{} : Lines{c.warning});
    }
    fs::current_path(previous_dir);
}

}  // namespace
}  // namespace zelk::driver
