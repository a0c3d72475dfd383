// The launcher-run service installers against a recording runner: which
// programs run where, with what, and what reaches the log. The real tar and
// the stand-in launcher are in tests/integration/launcher_test.cpp.
#include "ops/service_installer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ops/artifacts.h"
#include "support/file_mode.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/run_values.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::ops {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Every installer here shares this one command. Tests compare an installer's LauncherCommand
// against its address, so it has to outlive them all.
const LauncherCommand kLauncher = {
    .Env = "JAVA_OPTS=-Dlogback.configurationFile=/opt/z/launcher_vk-2.0/logback-installer.xml",
    .Name = "/opt/z/launcher_vk-2.0/bin/launcher_vk",
    .Args = {"-c", "installer.json"},
};

// SetUp fixes the archive names that installers search, with two names beginning syslog_col.
// TearDown resets the shared run values after each test.
class ServiceInstallerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetArtifactFiles({"id_zuvo_vk-1.1.0.tar.gz", "r3_zuvo_vk-1.3.0.tar.gz", "syslog_col_vk-2.1.0.tar.gz",
                          "syslog_col_vk_ext-9.tar.gz"});
    }
    void TearDown() override { test::ResetRunValues(); }

    // An installer whose directories lie in the temporary directory.
    ServiceInstaller Installer() const {
        // The archive path is relative, while the service and home paths lie in the temporary
        // directory, so folders made and files removed during a run stay inside it.
        return {"syslog_col_vk", "artifacts/syslog_col_vk-2.1.0.tar.gz", dir_ / "home/syslog_col_vk-2.1.0",
                dir_ / "home", kLauncher};
    }
    // Starts from the plain installer and renames it to the identity service with that archive's
    // path. It then adds the create-user flag, the data directory and the account's name and
    // password.
    IdServiceInstaller IdInstaller(bool create_user) const {
        ServiceInstaller base = Installer();
        base.Name = "id_zuvo_vk";
        base.ServicePath = dir_ / "home/id_zuvo_vk-1.1.0";
        return {base, create_user, dir_ / "data", "admin", "Portal-Secret-1"};
    }

    test::TempDir dir_;
};

TEST_F(ServiceInstallerTest, NewInstallerTakesTheFirstArchiveBeginningWithThePrefix) {
    // The archive is the first listed name that begins with the prefix, so syslog_col matches
    // syslog_col_vk-2.1.0 before the _ext archive. The home is stored as given. The service path
    // joins the home, with doubled or trailing slashes dropped, to the prefix and the archive's
    // version.
    const struct {
        std::string prefix, home, file, path;
    } cases[] = {
        {"syslog_col_vk", "/opt/z", "artifacts/syslog_col_vk-2.1.0.tar.gz", "/opt/z/syslog_col_vk-2.1.0"},
        {"syslog_col_vk", "/opt/z/", "artifacts/syslog_col_vk-2.1.0.tar.gz", "/opt/z/syslog_col_vk-2.1.0"},
        // The name is the prefix asked for, the version that of the archive found.
        {"syslog_col", "/opt//z", "artifacts/syslog_col_vk-2.1.0.tar.gz", "/opt/z/syslog_col-2.1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix + " in " + c.home);
        test::LogCapture log;
        Result<ServiceInstaller> installer = NewServiceInstaller(c.prefix, c.home, kLauncher);
        ASSERT_TRUE(installer) << installer.error().text();
        EXPECT_EQ(installer->Name, c.prefix);
        EXPECT_EQ(installer->ServiceFile, c.file);
        EXPECT_EQ(installer->NorvalisHome, c.home);
        EXPECT_EQ(installer->LauncherCommand, &kLauncher);
        EXPECT_EQ(installer->ServicePath, c.path);
        // One info line names the prefix asked for and the version found in the archive name.
        EXPECT_EQ(log.lines(), Lines{"info:   " + c.prefix + ", version 2.1.0"});
    }
}

// Without a matching archive, both constructors fail with a text naming the service and log
// nothing. Clearing the list makes even the identity archive unfindable.
TEST_F(ServiceInstallerTest, NoArchiveNoInstallerAndNothingLogged) {
    test::LogCapture log;
    Result<ServiceInstaller> installer = NewServiceInstaller("azure_log_fwd_vk", "/opt/z", kLauncher);
    ASSERT_FALSE(installer);
    EXPECT_EQ(installer.error().text(), "Can not find artifact for azure_log_fwd_vk");
    SetArtifactFiles({});
    Result<IdServiceInstaller> id = NewIdServiceInstaller("/opt/z", "/data", "admin", "pw", kLauncher, true);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text(), "Can not find artifact for id_zuvo_vk");
    EXPECT_EQ(log.lines(), Lines{});
}

TEST_F(ServiceInstallerTest, NewIdInstallerIsTheIdentityArchiveWithItsAccount) {
    test::LogCapture log;
    // The home keeps its trailing slash, but the service path drops it: '/opt/z/' gives
    // '/opt/z/id_zuvo_vk-1.1.0'.
    Result<IdServiceInstaller> id =
        NewIdServiceInstaller("/opt/z/", "/data/n", "admin", "Portal-Secret-1", kLauncher, false);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(id->Name, "id_zuvo_vk");
    EXPECT_EQ(id->ServiceFile, "artifacts/id_zuvo_vk-1.1.0.tar.gz");
    EXPECT_EQ(id->ServicePath, "/opt/z/id_zuvo_vk-1.1.0");
    EXPECT_EQ(id->NorvalisHome, "/opt/z/");
    EXPECT_EQ(id->LauncherCommand, &kLauncher);
    EXPECT_FALSE(id->createUser);
    EXPECT_EQ(id->NorvalisData, "/data/n");
    EXPECT_EQ(id->ZELKUsername, "admin");
    EXPECT_EQ(id->ZELKPassword, "Portal-Secret-1");
    EXPECT_EQ(log.lines(), Lines{"info:   id_zuvo_vk, version 1.1.0"});
}

TEST_F(ServiceInstallerTest, RunUnpacksThenRunsTheLauncherInTheServiceDirectory) {
    ServiceInstaller installer = Installer();
    test::RecordingRunner runner;
    // tar and the launcher give different output, so the log shows which of them is kept on
    // success.
    runner.SetReply([](const Command& command) {
        return RunResult{command.program == "tar" ? "syslog_col_vk-2.1.0/\n" : "launcher says\n", Error()};
    });
    test::LogCapture log;
    EXPECT_FALSE(installer.Run().failed());

    // Exactly two calls are made, tar first and then the launcher.
    ASSERT_EQ(runner.calls().size(), 2u);
    const Command& tar = runner.calls()[0].command;
    EXPECT_EQ(tar.program, "tar");
    EXPECT_EQ(tar.args, (std::vector<std::string>{"-zxvf", "artifacts/syslog_col_vk-2.1.0.tar.gz", "-C",
                                                  installer.NorvalisHome}));
    // tar runs with no working directory and no added environment. Only the launcher gets the
    // service directory and the launcher's environment entry.
    EXPECT_EQ(tar.dir, "");
    EXPECT_TRUE(tar.env.empty());
    const Command& launcher = runner.calls()[1].command;
    EXPECT_EQ(launcher.program, kLauncher.Name);
    EXPECT_EQ(launcher.args, kLauncher.Args);
    EXPECT_EQ(launcher.dir, installer.ServicePath);
    EXPECT_EQ(launcher.env, std::vector<std::string>{kLauncher.Env});
    // A successful launcher run leaves no output in the log.
    EXPECT_EQ(log.lines(), (Lines{"debug: syslog_col_vk-2.1.0/\n",
                                  "debug: Installing syslog_col_vk using the launcher_vk service"}));
}

TEST_F(ServiceInstallerTest, UnpackRemovesTheBrokerSettingsThatTheArchiveBrings) {
    ServiceInstaller installer = Installer();
    // The broker settings file lies under etc in the service path. The test writes the files
    // itself before Unpack runs.
    const fs::path etc = fs::path(installer.ServicePath) / "etc";
    test::RecordingRunner runner;
    test::LogCapture log;

    test::Spit(etc / "rabbitmq.json", "{}\n");
    test::Spit(etc / "syslog_col_vk.json", "{}\n");
    EXPECT_FALSE(installer.Unpack().failed());
    EXPECT_FALSE(fs::exists(etc / "rabbitmq.json"));
    EXPECT_TRUE(fs::exists(etc / "syslog_col_vk.json"));

    // Without one there is nothing to say.
    EXPECT_FALSE(installer.Unpack().failed());
    // Each Unpack logs tar's output at debug, which is empty here. Removing the file, or finding
    // none, adds no line.
    EXPECT_EQ(log.lines(), (Lines{"debug: ", "debug: "}));

    // One that cannot go is a warning naming the file, and no failure.
    test::Spit(etc / "rabbitmq.json" / "inside", "");
    // rabbitmq.json is now a directory holding a file, so removing it fails and a warning follows
    // the debug line.
    log.Clear();
    EXPECT_FALSE(installer.Unpack().failed());
    EXPECT_EQ(log.lines(), (Lines{"debug: ", "warning: Failed to remove RabbitMQ configuration file: " +
                                                 (etc / "rabbitmq.json").string()}));
}

TEST_F(ServiceInstallerTest, FailuresStopTheRunAndLogTheOutput) {
    // FailCall makes the named program fail with this output and error. A tar failure means one
    // call, with the output at debug and then at error. A launcher failure is the second call, and
    // its output appears at error only.
    const struct {
        std::string name;
        std::string program;  // the failing one
        Lines log;
        std::size_t runs;
    } cases[] = {
        {"tar: output at debug, then at error, nothing further",
         "tar",
         {"debug: gzip: stdin: not in gzip format\n", "error: gzip: stdin: not in gzip format\n"},
         1},
        {"launcher: output at error only",
         kLauncher.Name,
         {"debug: ", "debug: Installing syslog_col_vk using the launcher_vk service",
          "error: gzip: stdin: not in gzip format\n"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceInstaller installer = Installer();
        // The planted broker file shows whether Unpack got far enough to remove it.
        test::Spit(fs::path(installer.ServicePath) / "etc/rabbitmq.json", "{}\n");
        test::RecordingRunner runner;
        runner.FailCall(c.program, 1, "gzip: stdin: not in gzip format\n", "exit status 2");
        test::LogCapture log;
        // Run hands back the failing program's error text unchanged.
        EXPECT_EQ(installer.Run().text(), "exit status 2");
        EXPECT_EQ(log.lines(), c.log);
        EXPECT_EQ(runner.calls().size(), c.runs);
        // A failed unpacking touches nothing of the tree.
        EXPECT_EQ(fs::exists(fs::path(installer.ServicePath) / "etc/rabbitmq.json"), c.program == "tar");
    }
}

TEST_F(ServiceInstallerTest, IdentityInstallerMakesItsDataFolderAndAdministratorBeforeTheLauncher) {
    for (bool create_user : {true, false}) {
        SCOPED_TRACE(create_user ? "install" : "upgrade");
        IdServiceInstaller installer = IdInstaller(create_user);
        // The data directory is removed first so each pass must create the folder itself. The
        // umask is fixed so the expected 0755 mode does not depend on the caller's mask.
        fs::remove_all(installer.NorvalisData);
        test::UmaskScope umask(022);
        test::RecordingRunner runner;
        runner.SetReply([](const Command& command) {
            return RunResult{command.program.ends_with("idusers.sh") ? "user admin created\n" : "", Error()};
        });
        test::LogCapture log;
        EXPECT_FALSE(installer.Run().failed());

        // The data folder is the data directory joined with the service name.
        const std::string folder = installer.NorvalisData + "/id_zuvo_vk";
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(test::ModeOf(folder), 0755u);
        std::vector<std::string> programs;
        for (const auto& call : runner.calls()) programs.push_back(call.command.program);
        Lines want_log = {"debug: ", "debug: Creating data folder for the Identity Service: " + folder};
        // Only on install does idusers.sh from the service path run, second, between tar and the
        // launcher. It gets the account name and password as arguments, the service directory and
        // no added environment, and its output is logged at debug.
        if (create_user) {
            const std::string script = installer.ServicePath + "/idusers.sh";
            EXPECT_EQ(programs, (std::vector<std::string>{"tar", script, kLauncher.Name}));
            const Command& run = runner.calls()[1].command;
            EXPECT_EQ(run.args, (std::vector<std::string>{"admin", "Portal-Secret-1"}));
            EXPECT_EQ(run.dir, installer.ServicePath);
            EXPECT_TRUE(run.env.empty());
            want_log.insert(want_log.end(), {"debug: Running: " + script, "debug: user admin created\n"});
        } else {
            EXPECT_EQ(programs, (std::vector<std::string>{"tar", kLauncher.Name}));
        }
        want_log.push_back("debug: Installing id_zuvo_vk using the launcher_vk service");
        EXPECT_EQ(log.lines(), want_log);
    }
}

// Code that holds an installer by the base type, as a list of services
// would, still runs the identity service's own steps.
TEST_F(ServiceInstallerTest, IdentityStepsHoldThroughTheBaseType) {
    IdServiceInstaller id = IdInstaller(true);
    // Run is called through a base-class reference, so three recorded calls show that the identity
    // steps were not skipped.
    ServiceInstaller& installer = id;
    test::RecordingRunner runner;
    test::LogCapture log;
    EXPECT_FALSE(installer.Run().failed());
    EXPECT_TRUE(fs::is_directory(id.NorvalisData + "/id_zuvo_vk"));
    EXPECT_EQ(runner.Argvs().size(), 3u);  // tar, the user script, the launcher
}

TEST_F(ServiceInstallerTest, IdentityFailures) {
    // A data folder that cannot be made: no script, no launcher.
    {
        IdServiceInstaller installer = IdInstaller(true);
        // A plain file where the data directory belongs makes creating the folder beneath it fail.
        // After tar, nothing else runs, and Run returns the mkdir error.
        test::Spit(installer.NorvalisData, "a file where the data directory belongs");
        test::RecordingRunner runner;
        test::LogCapture log;
        EXPECT_EQ(installer.Run().text(), "mkdir " + installer.NorvalisData + ": not a directory");
        EXPECT_EQ(runner.Argvs().size(), 1u);
        EXPECT_EQ(log.lines(), (Lines{"debug: ", "debug: Creating data folder for the Identity Service: " +
                                                     installer.NorvalisData + "/id_zuvo_vk"}));
        // The file is removed so the next block can create the data folder.
        fs::remove(installer.NorvalisData);
    }
    // A failing user script is logged twice, and the launcher still runs.
    {
        IdServiceInstaller installer = IdInstaller(true);
        const std::string script = installer.ServicePath + "/idusers.sh";
        test::RecordingRunner runner;
        // The script exits with status 3. Run still reports no failure, so a script's error is
        // logged and never returned.
        runner.FailCall(script, 1, "no such realm\n", "exit status 3");
        test::LogCapture log;
        EXPECT_FALSE(installer.Run().failed());
        EXPECT_EQ(runner.calls().size(), 3u);
        EXPECT_EQ(
            log.lines(),
            (Lines{"debug: ",
                   "debug: Creating data folder for the Identity Service: " + installer.NorvalisData + "/id_zuvo_vk",
                   "debug: Running: " + script, "debug: no such realm\n", "error: no such realm\n",
                   "debug: Installing id_zuvo_vk using the launcher_vk service"}));
    }
}

}  // namespace
}  // namespace zelk::ops
