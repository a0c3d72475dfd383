// Runs inside a sandbox: the service launcher and launcher-run services are
// unpacked by the real tar from stand-in archives (tests/support/package.h),
// whose launcher, user script and jars are the sandbox's recording stand-ins;
// the keys file is made read-only by the real chmod, and the unit file is
// checked by systemd-analyze.
#include "install/launcher.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/keys.h"
#include "install/launcher_home.h"
#include "ops/artifacts.h"
#include "ops/local_time.h"
#include "ops/paths.h"
#include "ops/properties.h"
#include "ops/service_installer.h"
#include "support/file_mode.h"
#include "support/file_tree.h"
#include "support/log_capture.h"
#include "support/package.h"
#include "support/pattern.h"
#include "support/recording_runner.h"
#include "support/run_values.h"
#include "support/sandbox.h"
#include "support/secrets.h"
#include "support/spawn.h"
#include "support/unit_verify.h"
#include "support/work_dir.h"

namespace zelk::install {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Strings = std::vector<std::string>;

// Every LauncherTest creates this directory in SetUp and wipes it between rounds; the launcher and
// service archives unpack into it, so the expected paths and the unit text below all hang on it.
const std::string kHome = "/opt/norvalis/zelk";
const std::string kLauncherDir = kHome + "/launcher_vk-2.0.1-17";
// The whole "NAME=value" entry that Launcher puts in the command's Env; tests that read a run's
// recorded environment drop the "JAVA_OPTS=" prefix (10 characters) to compare the value alone.
const std::string kJavaOpts = "JAVA_OPTS=-Dlogback.configurationFile=" + kLauncherDir + "/logback-installer.xml";
// A recognisable password, so the key tests can check that it shows up in no captured log line.
const std::string kBrokerPassword = "Broker-Secret-9";

// The exact unit text expected at ops::kLauncherUnitFile, leading empty line included;
// WorkingDirectory and ExecStart point into kLauncherDir. Because it Requires
// rabbitmq-server.service, the systemd check writes that unit first.
const std::string kLauncherUnit =
    "\n"
    "[Unit]\n"
    "Description=Zelk Service Launcher\n"
    "After=syslog.target network.target rabbitmq-server.service\n"
    "Requires=rabbitmq-server.service\n"
    "\n"
    "[Service]\n"
    "Type=simple\n"
    "User=zelk\n"
    "WorkingDirectory=/opt/norvalis/zelk/launcher_vk-2.0.1-17\n"
    "ExecStart=/opt/norvalis/zelk/launcher_vk-2.0.1-17/bin/launcher_vk -c "
    "/opt/norvalis/zelk/launcher_vk-2.0.1-17/etc/startup.json\n"
    "Restart=on-failure\n"
    "EnvironmentFile=/etc/environment\n"
    "EnvironmentFile=/etc/zelk/keys\n"
    "Environment=\"https_proxy_insecure=true\"\n"
    "\n"
    "[Install]\n"
    "WantedBy=multi-user.target\n";

// What "tar -zxvf" lists for the stand-in launcher archive.
const std::string kLauncherFiles =
    "launcher_vk-2.0.1-17/bin/launcher_vk\n"
    "launcher_vk-2.0.1-17/etc/startup.json\n"
    "launcher_vk-2.0.1-17/lib/launcher_vk-2.0.1-17.jar\n"
    "launcher_vk-2.0.1-17/lib/nrvlib-1.4.0.jar\n"
    "launcher_vk-2.0.1-17/logback-installer.xml\n";

// What "tar -zxvf" lists for a stand-in service archive: its files in name order.
std::string ServiceFiles(const std::string& top, const std::string& name) {
    Strings files = {top + "/etc/" + name + ".json", top + "/etc/rabbitmq.json", top + "/installer.json"};
    std::sort(files.begin(), files.end());
    std::string listing;
    for (const auto& file : files) listing += file + "\n";
    return listing;
}

// What tar says of an archive that is not gzip-compressed.
const std::string kNotGzip =
    "\ngzip: stdin: not in gzip format\ntar: Child returned status 1\ntar: Error is not recoverable: exiting now\n";

// A substring search over all lines; with no lines it gives false. The key tests use it to show
// the password is in no log line.
bool AnyLineHas(const Lines& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

// A package in a fresh working directory, listed as the start-up lists it.
class LauncherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(kHome);
        test::StandIns().RecordEnv({"JAVA_OPTS"});
    }
    // Clears run-wide values such as the launcher home, so a place recorded by one test is not
    // seen by the next.
    void TearDown() override { test::ResetRunValues(); }

    // Tests add archives here, then call List; Launcher finds artifacts only through that listing,
    // so the package must be complete before List and List must come before Launcher.
    test::PackageBuilder& Package() { return package_; }
    static void List() { ops::ListArtifacts(); }
    // The launcher installed into kHome and its place recorded, as the flow does.
    static bool InstallLauncher() {
        // Launcher returns the launcher's place without recording it; CreateKeysFile, Decrypt and
        // CreateApplication need it recorded, which SetLauncherHome does.
        Result<InstalledLauncher> launcher = Launcher(kHome, "zelk");
        if (!launcher) return false;
        SetLauncherHome(launcher->home);
        return true;
    }

    // Declared before package_ on purpose: members are built in declaration order, and package_ is
    // built inside work_.path().
    test::ScopedWorkDir work_;
    test::PackageBuilder package_{work_.path()};
};

TEST_F(LauncherTest, InstallsTheLauncherThenTheListedServices) {
    // netflow_col_vk, listed later, is deliberately absent from the package.
    Package().LauncherArchive().ServiceArchive("syslog_col_vk", "2.1.0").ServiceArchive("azure_log_fwd_vk", "1.0.4");
    List();
    // The same install with and without a trailing slash must give the same paths; each round
    // wipes kHome and clears the launcher home so it starts from nothing.
    for (const std::string& home : {kHome, kHome + "/"}) {
        SCOPED_TRACE("home " + home);
        fs::remove_all(kHome);
        fs::create_directories(kHome);
        SetLauncherHome({});
        const std::size_t before = test::StandIns().Calls("launcher_vk").size();
        // A fixed umask makes the unit file's 0644 mode independent of the process's own.
        test::UmaskScope umask(022);
        test::LogCapture log;

        Result<InstalledLauncher> launcher = Launcher(home, "zelk");
        ASSERT_TRUE(launcher) << launcher.error().text();
        const ops::LauncherCommand* command = &launcher->command;
        EXPECT_EQ(command->Env, kJavaOpts);
        EXPECT_EQ(command->Name, kLauncherDir + "/bin/launcher_vk");
        // A relative name, resolved in each run's working directory, which is why the same two
        // arguments serve the launcher and every service.
        EXPECT_EQ(command->Args, (Strings{"-c", "installer.json"}));
        EXPECT_EQ(launcher->home.home, kLauncherDir);
        EXPECT_EQ(launcher->home.version, "2.0.1-17");
        // The flow records the launcher's place; its installer sets no run-wide value.
        EXPECT_EQ(launcherHome().home, "");
        // A listed service the package does not carry is passed over without a word.
        EXPECT_FALSE(
            LauncherServices({"syslog_col_vk", "netflow_col_vk", "azure_log_fwd_vk"}, home, *command).failed());

        // The three directories the launcher ran in each gain launcher-installed; the
        // etc/rabbitmq.json that tar lists for each service archive is not left behind.
        EXPECT_EQ(test::Tree(kHome), (std::set<std::string>{"azure_log_fwd_vk-1.0.4/",
                                                            "azure_log_fwd_vk-1.0.4/etc/",
                                                            "azure_log_fwd_vk-1.0.4/etc/azure_log_fwd_vk.json",
                                                            "azure_log_fwd_vk-1.0.4/installer.json",
                                                            "azure_log_fwd_vk-1.0.4/launcher-installed",
                                                            "launcher_vk-2.0.1-17/",
                                                            "launcher_vk-2.0.1-17/bin/",
                                                            "launcher_vk-2.0.1-17/bin/launcher_vk",
                                                            "launcher_vk-2.0.1-17/etc/",
                                                            "launcher_vk-2.0.1-17/etc/startup.json",
                                                            "launcher_vk-2.0.1-17/launcher-installed",
                                                            "launcher_vk-2.0.1-17/lib/",
                                                            "launcher_vk-2.0.1-17/lib/launcher_vk-2.0.1-17.jar",
                                                            "launcher_vk-2.0.1-17/lib/nrvlib-1.4.0.jar",
                                                            "launcher_vk-2.0.1-17/logback-installer.xml",
                                                            "syslog_col_vk-2.1.0/",
                                                            "syslog_col_vk-2.1.0/etc/",
                                                            "syslog_col_vk-2.1.0/etc/syslog_col_vk.json",
                                                            "syslog_col_vk-2.1.0/installer.json",
                                                            "syslog_col_vk-2.1.0/launcher-installed"}));
        // Every installation run, the launcher's own first, in its directory with the launcher's logging.
        const auto calls = test::StandIns().Calls("launcher_vk");
        // One run for the launcher itself plus one per carried service: 1 + 2 = 3, with nothing
        // for netflow_col_vk.
        ASSERT_EQ(calls.size(), before + 3);
        // The launcher's own run comes first, then the services in the order they were asked for.
        const Strings dirs = {kLauncherDir, kHome + "/syslog_col_vk-2.1.0", kHome + "/azure_log_fwd_vk-1.0.4"};
        for (std::size_t i = 0; i < dirs.size(); ++i) {
            const auto& call = calls[before + i];
            EXPECT_EQ(call.cwd, dirs[i]);
            EXPECT_EQ(call.argv, (Strings{"-c", "installer.json"}));
            // The recorded environment holds the value alone, so the "JAVA_OPTS=" prefix is cut
            // from the expected entry.
            EXPECT_EQ(call.env.at("JAVA_OPTS"), kJavaOpts.substr(std::string("JAVA_OPTS=").size()));
        }

        // Both rounds must leave the same unit text, the trailing-slash home included.
        EXPECT_EQ(test::Slurp(ops::kLauncherUnitFile), kLauncherUnit);
        EXPECT_EQ(test::ModeOf(ops::kLauncherUnitFile), 0644u);
        // Only the launcher logs an "Extracting" line and a "Running" line; each service logs its
        // tar listing and an "Installing" line, and the missing netflow_col_vk logs nothing.
        EXPECT_EQ(
            log.lines(),
            (Lines{"info:   launcher_vk, version 2.0.1-17", "debug: Extracting artifacts/launcher_vk-2.0.1-17.tar.gz",
                   "debug: " + kLauncherFiles, "debug: Running " + kLauncherDir + "/bin/launcher_vk -c installer.json",
                   "info:   syslog_col_vk, version 2.1.0",
                   "debug: " + ServiceFiles("syslog_col_vk-2.1.0", "syslog_col_vk"),
                   "debug: Installing syslog_col_vk using the launcher_vk service",
                   "info:   azure_log_fwd_vk, version 1.0.4",
                   "debug: " + ServiceFiles("azure_log_fwd_vk-1.0.4", "azure_log_fwd_vk"),
                   "debug: Installing azure_log_fwd_vk using the launcher_vk service"}));
    }
}

// systemd-analyze checks the unit against the host's units, so the rabbitmq-server unit it
// requires is written before the check.
TEST_F(LauncherTest, UnitFilePassesSystemdVerification) {
    Package().LauncherArchive();
    List();
    test::LogCapture log;
    ASSERT_TRUE(Launcher(kHome, "zelk"));
    // What the broker's package installs, which the launcher requires.
    test::Spit("/lib/systemd/system/rabbitmq-server.service",
               "[Unit]\nDescription=RabbitMQ broker\n\n[Service]\nExecStart=/usr/sbin/rabbitmq-server\n");
    // Passing means an exit status of 0 and no output at all, so a warning alone would fail the
    // test.
    test::UnitVerifyResult verified = test::VerifyUnit(ops::kLauncherUnitFile);
    EXPECT_EQ(verified.output, "");
    EXPECT_EQ(verified.status, 0);
}

// With only a service archive listed, Launcher fails before logging, recording a home or writing a
// unit.
TEST_F(LauncherTest, NoLauncherArchive) {
    Package().ServiceArchive("syslog_col_vk", "2.1.0");
    List();
    test::LogCapture log;
    Result<InstalledLauncher> command = Launcher(kHome, "zelk");
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error().text(), "Can not find artifact for launcher_vk");
    EXPECT_EQ(launcherHome().home, "");
    EXPECT_EQ(log.lines(), Lines{});
    EXPECT_FALSE(fs::exists(ops::kLauncherUnitFile));
}

// Each case fails at a different step of Launcher; all must leave no home recorded and no unit
// file.
TEST_F(LauncherTest, FailuresLeaveNoUnitFile) {
    const std::string start = "info:   launcher_vk, version 2.0.1-17";
    const std::string extracting = "debug: Extracting artifacts/launcher_vk-2.0.1-17.tar.gz";
    const std::string running = "debug: Running " + kLauncherDir + "/bin/launcher_vk -c installer.json";
    const struct {
        std::string name;
        std::function<void(test::PackageBuilder&)> package;
        std::function<void()> rules;
        std::string error;
        Lines log;
    } cases[] = {
        {"an archive tar cannot read: its output at error level only",
         [](auto& p) { p.File("artifacts/launcher_vk-2.0.1-17.tar.gz", "not gzip"); },
         [] {},
         "exit status 2",
         {start, extracting, "error: " + kNotGzip}},
        {"a failing installation run: its output at error level only",
         [](auto& p) { p.LauncherArchive(); },
         [] {
             // The run's standard output and error are joined into the single error line "reading
             // installer.json\nbad\n".
             test::StandIns().AddRule(
                 {.program = "launcher_vk", .exit = 1, .output = "reading installer.json\n", .error_output = "bad\n"});
         },
         "exit status 1",
         {start, extracting, "debug: " + kLauncherFiles, running, "error: reading installer.json\nbad\n"}},
        {"an archive with another top directory: the run has no directory to start in",
         [](auto& p) {
             // tar unpacks this archive without trouble, but the run is still started in
             // kLauncherDir, which never came to exist; with no output from the run, the error
             // line is just "error: ".
             p.Artifact("launcher_vk-2.0.1-17.tar.gz", {{"launcher/bin/launcher_vk", "#!/bin/sh\n"}});
         },
         [] {},
         "chdir " + kLauncherDir + ": no such file or directory",
         {start, extracting, "debug: launcher/bin/launcher_vk\n", running, "error: "}},
    };
    // Each case gets a fresh kHome, work directory and package, a new listing and a cleared
    // launcher home, so no earlier case's files can let a later case pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(kHome);
        fs::create_directories(kHome);
        test::ScopedWorkDir work;
        test::PackageBuilder package(work.path());
        c.package(package);
        List();
        c.rules();
        SetLauncherHome({});
        test::LogCapture log;
        Result<InstalledLauncher> command = Launcher(kHome, "zelk");
        ASSERT_FALSE(command);
        EXPECT_EQ(command.error().text(), c.error);
        EXPECT_EQ(log.lines(), c.log);
        EXPECT_EQ(launcherHome().home, "");
        EXPECT_FALSE(fs::exists(ops::kLauncherUnitFile));
    }
}

// The second service's archive is not gzip, so tar fails on it and the list stops there;
// netflow_col_vk is never reached.
TEST_F(LauncherTest, FailingServiceEndsTheList) {
    Package()
        .LauncherArchive()
        .ServiceArchive("syslog_col_vk", "2.1.0")
        .File("artifacts/azure_log_fwd_vk-1.0.4.tar.gz", "not gzip")
        .ServiceArchive("netflow_col_vk", "1.0.0");
    List();
    // Swallows the launcher's own log lines, so the capture below holds only the service lines.
    test::LogCapture quiet;
    Result<InstalledLauncher> launcher = Launcher(kHome, "zelk");
    ASSERT_TRUE(launcher);
    test::LogCapture log;
    EXPECT_EQ(
        LauncherServices({"syslog_col_vk", "azure_log_fwd_vk", "netflow_col_vk"}, kHome, launcher->command).text(),
        "exit status 2");
    EXPECT_EQ(
        log.lines(),
        (Lines{"info:   syslog_col_vk, version 2.1.0", "debug: " + ServiceFiles("syslog_col_vk-2.1.0", "syslog_col_vk"),
               "debug: Installing syslog_col_vk using the launcher_vk service",
               "info:   azure_log_fwd_vk, version 1.0.4", "debug: " + kNotGzip, "error: " + kNotGzip}));
    EXPECT_TRUE(fs::exists(kHome + "/syslog_col_vk-2.1.0/launcher-installed"));
    EXPECT_FALSE(fs::exists(kHome + "/netflow_col_vk-1.0.0"));
    // The launcher's own run and syslog_col_vk's; the failed azure_log_fwd_vk never got a run.
    EXPECT_EQ(test::StandIns().Calls("launcher_vk").size(), 2u);
}

// The identity service installs in three steps: unpack, run the user script, then run the
// launcher.
TEST_F(LauncherTest, IdentityServiceGetsItsAdministratorBeforeTheLauncherRuns) {
    Package().LauncherArchive().IdArchive("1.1.0");
    List();
    // A script that shows the password it was given, and its arguments and environment.
    test::StandIns().AddRule({.program = "idusers.sh", .output = test::Showing(test::kPortalSecret), .echo = true});
    test::LogCapture log;
    Result<InstalledLauncher> launcher = Launcher(kHome, "zelk");
    ASSERT_TRUE(launcher);
    // Called with the installed launcher's command; the second path is where the service's data
    // directory gets created.
    Result<ops::IdServiceInstaller> id =
        ops::NewIdServiceInstaller(kHome, "/data/norvalis", "admin", test::kPortalSecret.raw, launcher->command, true);
    ASSERT_TRUE(id);
    EXPECT_FALSE(id->Run().failed());

    const std::string dir = kHome + "/id_zuvo_vk-1.1.0";
    // The data directory is named after the service, under the given data root.
    EXPECT_TRUE(fs::is_directory("/data/norvalis/id_zuvo_vk"));
    // Unlike the other services, nothing of etc/rabbitmq.json remains for this one.
    EXPECT_FALSE(fs::exists(dir + "/etc/rabbitmq.json"));
    EXPECT_TRUE(fs::exists(dir + "/launcher-installed"));
    const auto users = test::StandIns().Calls("idusers.sh");
    ASSERT_EQ(users.size(), 1u);
    // The administrator's name and clear password reach the script as its two arguments, and it
    // runs in the service directory.
    EXPECT_EQ(users[0].argv, (Strings{"admin", test::kPortalSecret.raw}));
    EXPECT_EQ(users[0].cwd, dir);
    // The user script ran between the unpacking and the launcher.
    const auto all = test::StandIns().Calls();
    ASSERT_GE(all.size(), 2u);
    // The last two recorded calls are the script and then the launcher, both in the service
    // directory.
    EXPECT_EQ(all[all.size() - 2].program, "idusers.sh");
    EXPECT_EQ(all.back().program, "launcher_vk");
    EXPECT_EQ(all.back().cwd, dir);
    // What the script said, at debug level, the password masked in every form.
    const auto said = std::find_if(log.lines().begin(), log.lines().end(), [](const std::string& line) {
        // The script's output is logged at debug level, in one line that starts with the masked
        // form of what it printed.
        return line.starts_with("debug: " + test::kShowingMasked);
    });
    ASSERT_NE(said, log.lines().end());
    // After the masked text come the echoed arguments, the password replaced by eight asterisks.
    EXPECT_TRUE(said->starts_with("debug: " + test::kShowingMasked + "admin\n********\n")) << *said;
    // test::Shows checks every form the script printed, so no line may show the secret in any of
    // them.
    for (const auto& line : log.lines()) EXPECT_FALSE(test::Shows(line, test::kPortalSecret)) << line;
}

// The key run writes the keys file and the broker settings; the installer
// leaves the keys readable by root alone, and decrypts with them.
TEST_F(LauncherTest, KeysFileIsOwnerReadOnlyAndTheBrokerPasswordStaysOutOfTheLog) {
    // The keys file and the broker settings are written by a launcher run with create-keys.json.
    Package().LauncherArchive();
    List();
    fs::create_directories("/etc/zelk");
    fs::create_directories(kHome + "/etc");
    // Recording these names lets the test compare the key run's whole environment.
    test::StandIns().RecordEnv({"keys_file", "rabbitmq_config_file", "rabbitmq_username", "rabbitmq_password",
                                "rabbitmq_port", "rabbitmq_vhost"});
    test::UmaskScope umask(022);
    test::LogCapture log;
    // Installing the launcher logs lines of its own, so their count is taken after it; the key run
    // and the decryption must add none.
    ASSERT_TRUE(InstallLauncher());
    const std::size_t lines_before = log.lines().size();

    EXPECT_FALSE(CreateKeysFile(kHome, "zelk", kBrokerPassword, "zelk_vhost").failed());
    EXPECT_EQ(log.lines().size(), lines_before);
    // The keys file ends up read-only for its owner (0400), whatever the umask.
    EXPECT_EQ(test::ModeOf(ops::kKeysFile), 0400u);

    const auto run = test::StandIns().Calls("launcher_vk").back();
    EXPECT_EQ(run.argv, (Strings{"-c", "create-keys.json"}));
    EXPECT_EQ(run.cwd, kLauncherDir);
    using Env = std::map<std::string, std::optional<std::string>>;
    // The clear password travels only in the key run's environment; port 5672 is always given, and
    // the settings path is the home's etc/rabbitmq.json. substr(10) drops "JAVA_OPTS=".
    EXPECT_EQ(run.env, (Env{{"JAVA_OPTS", kJavaOpts.substr(10)},
                            {"keys_file", "/etc/zelk/keys"},
                            {"rabbitmq_config_file", kHome + "/etc/rabbitmq.json"},
                            {"rabbitmq_username", "zelk"},
                            {"rabbitmq_password", kBrokerPassword},
                            {"rabbitmq_port", "5672"},
                            {"rabbitmq_vhost", "zelk_vhost"}}));

    Result<ops::Properties> keys = ops::ReadFile(ops::kKeysFile);
    ASSERT_TRUE(keys);
    // A two-step lookup: the value of nrvl_zelk_current_key names the property that holds the key
    // itself.
    const std::string key = keys->Get(keys->Get("nrvl_zelk_current_key"));
    ASSERT_EQ(key.size(), 32u);
    const auto settings = nlohmann::json::parse(test::Slurp(kHome + "/etc/rabbitmq.json"));
    EXPECT_EQ(settings.at("username"), "zelk");
    EXPECT_EQ(settings.at("vhost"), "zelk_vhost");
    // The settings file holds the password only as cipher text, made with the key from the keys
    // file.
    EXPECT_EQ(settings.at("password"), test::StandInCipher(kBrokerPassword, key));

    // The decryption jar, with the current key from the keys file, gives the password back.
    Result<std::string> clear = Decrypt(settings.at("password").get<std::string>());
    ASSERT_TRUE(clear) << clear.error().text();
    EXPECT_EQ(*clear, kBrokerPassword);
    EXPECT_EQ(log.lines().size(), lines_before);
    EXPECT_FALSE(AnyLineHas(log.lines(), kBrokerPassword));
}

// A failing key run logs its output once, at error level, with the password masked.
TEST_F(LauncherTest, FailingKeyRunLogsItsOutputWithoutThePassword) {
    Package().LauncherArchive();
    List();
    fs::create_directories("/etc/zelk");
    test::LogCapture log;
    ASSERT_TRUE(InstallLauncher());
    // A launcher that shows the password, then its arguments and environment.
    test::StandIns().AddRule({.program = "launcher_vk",
                              .contains = "create-keys.json",
                              .exit = 1,
                              .output = test::Showing(test::kBrokerSecret),
                              .echo = true});
    // Drops the lines from installing the launcher, so exactly one line is left for the key run.
    log.Clear();
    EXPECT_EQ(CreateKeysFile(kHome, "zelk", test::kBrokerSecret.raw, "zelk").text(), "exit status 1");
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string& line = log.lines()[0];
    EXPECT_TRUE(line.starts_with("error: " + test::kShowingMasked + "-c\ncreate-keys.json\n")) << line;
    // In the echoed environment the password entry is masked.
    EXPECT_THAT(line, ::testing::HasSubstr("\nrabbitmq_password=********\n"));
    EXPECT_FALSE(test::Shows(line, test::kBrokerSecret)) << line;
    // The failed run leaves no keys file, so the chmod step never had a file to work on.
    EXPECT_FALSE(fs::exists(ops::kKeysFile));
}

// A stamped name of the keys file's copy, for the second t.
std::string KeysCopy(std::time_t t) { return fmt::format("{}.{:%Y%m%d%H%M%S}", ops::kKeysFile, ops::LocalTime(t)); }

// The names in /etc/zelk beside the keys file.
Strings KeysCopies() {
    // Only names starting "keys." are kept, which leaves out the keys file itself; sorting makes
    // before and after lists compare equal when nothing changed.
    Strings copies;
    for (const auto& entry : fs::directory_iterator("/etc/zelk")) {
        if (entry.path().filename().string().starts_with("keys.")) copies.push_back(entry.path().string());
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

// A keys file left by an earlier installation is copied beside itself, with
// its bytes, mode and owner, before the key run writes new keys over it.
TEST_F(LauncherTest, KeysFileLeftByAnEarlierInstallationIsKeptBeforeTheKeyRun) {
    Package().LauncherArchive();
    List();
    fs::create_directories(kHome + "/etc");
    const std::string old_keys = "nrvl_zelk_current_key=zelk_key_0\nzelk_key_0=6b3f0c9a2d7e41f8\n";
    // A mode and owner unlike the defaults, so the test can tell whether the copy carries them
    // over.
    test::Spit(ops::kKeysFile, old_keys, 0440);
    ASSERT_EQ(::chown(ops::kKeysFile, 1234, 5678), 0);
    test::LogCapture log;
    ASSERT_TRUE(InstallLauncher());
    log.Clear();

    // The copy's name holds its time stamp, so it must lie between the stamps of these two
    // readings; the 14 fixed-width digits make string order match time order.
    const std::time_t before = std::time(nullptr);
    EXPECT_FALSE(CreateKeysFile(kHome, "zelk", kBrokerPassword, "zelk").failed());
    const std::time_t after = std::time(nullptr);

    const Strings copies = KeysCopies();
    ASSERT_EQ(copies.size(), 1u);
    const std::string& copy = copies[0];
    EXPECT_GE(copy, KeysCopy(before));
    EXPECT_LE(copy, KeysCopy(after));
    EXPECT_EQ(test::Slurp(copy), old_keys);
    struct stat st {};
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    // The copy is a regular file with the original's 0440 mode, not a link to it.
    EXPECT_EQ(st.st_mode, S_IFREG | 0440u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    // Keeping the old file is the only logged line, at info level, and it names the copy.
    EXPECT_EQ(log.lines(), Lines{"info: Kept the previous keys file as " + copy});
    // The launcher wrote new keys over the old ones.
    EXPECT_NE(test::Slurp(ops::kKeysFile), old_keys);
    // The key run still happens after the copy, with the usual arguments.
    EXPECT_EQ(test::StandIns().Argvs("launcher_vk").back(), (Strings{"-c", "create-keys.json"}));
}

// A keys file that cannot be copied is not handed to the key run.
TEST_F(LauncherTest, KeysFileThatCannotBeKeptStopsTheKeyRun) {
    Package().LauncherArchive();
    List();
    fs::create_directories(kHome + "/etc");
    {
        // The capture lives only in this block, so the install's log lines do not reach the cases'
        // captures.
        test::LogCapture quiet;
        ASSERT_TRUE(InstallLauncher());
    }
    const std::string old_keys = "zelk_key_0=6b3f0c9a2d7e41f8\n";
    const struct {
        const char* name;
        std::function<void()> setup;
        // A regular expression, because the first case's copy name carries a time stamp.
        std::string error;  // a regular expression
    } cases[] = {
        {"the copy's name is taken",
         [&] {
             // Every name a copy could get from one second back to sixty ahead already exists, 62
             // files in all, so whichever second the copy is made in, its name is taken.
             test::Spit(ops::kKeysFile, old_keys, 0400);
             // Every name the next minute can give.
             const std::time_t now = std::time(nullptr);
             // The error shows the copy is only ever created new: an existing name fails with
             // "file exists" and is never written over.
             for (std::time_t t = now - 1; t <= now + 60; ++t) test::Spit(KeysCopy(t), "taken\n", 0600);
         },
         R"(open /etc/zelk/keys\.[0-9]{14}: file exists)"},
        {"the keys file is a link",
         [&] {
             test::Spit("/root/keys", old_keys, 0400);
             // The keys file is a link to a file elsewhere; opening it fails rather than following
             // the link, so no copy is made.
             fs::create_symlink("/root/keys", ops::kKeysFile);
         },
         "open /etc/zelk/keys: too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty /etc/zelk, so the first case's taken names don't spill
        // into the second.
        fs::remove_all("/etc/zelk");
        fs::create_directories("/etc/zelk");
        c.setup();
        const Strings copies = KeysCopies();
        test::LogCapture log;
        const std::size_t runs = test::StandIns().Calls("launcher_vk").size();

        // In both cases the key run is not started, no copy is added, nothing is logged and the
        // old keys still read the same, through the link in the second case.
        const Error err = CreateKeysFile(kHome, "zelk", kBrokerPassword, "zelk");
        EXPECT_TRUE(test::Pattern(c.error).Matches(err.text())) << err.text();
        EXPECT_EQ(test::StandIns().Calls("launcher_vk").size(), runs) << "the key run started";
        EXPECT_EQ(KeysCopies(), copies);
        EXPECT_EQ(log.lines(), Lines{});
        EXPECT_EQ(test::Slurp(ops::kKeysFile), old_keys);
    }
}

// The key and decryption runs' exact environment entries, in order.
TEST(KeysRuns, EnvironmentEntriesInOrder) {
    // The launcher home is set directly, with no Launcher install; the RecordingRunner records
    // commands without running them.
    SetLauncherHome({kLauncherDir, "2.0.1-17"});
    // An empty file is enough: Decrypt only looks for an entry named nrvlib in the lib directory.
    test::Spit(kLauncherDir + "/lib/nrvlib-1.4.0.jar", "");
    test::RecordingRunner runner;
    test::LogCapture log;

    // A home with a trailing slash still gives "/opt/z/etc/rabbitmq.json", with no doubled slash.
    EXPECT_FALSE(CreateKeysFile("/opt/z/", "zelk", "pw", "vh").failed());
    // The recorded key run writes nothing, so the test writes the keys file that Decrypt reads.
    test::Spit(ops::kKeysFile, "other=1\nnrvl_zelk_current_key=k2\nk1=aaaa\nk2=bbbb\n");
    ASSERT_TRUE(Decrypt("00ff"));
    // The key run, then chmod 400 on the keys file, then java for the decryption.
    ASSERT_EQ(runner.calls().size(), 3u);
    const ops::Command& keys = runner.calls()[0].command;
    EXPECT_EQ(keys.program, kLauncherDir + "/bin/launcher_vk");
    EXPECT_EQ(keys.args, (Strings{"-c", "create-keys.json"}));
    EXPECT_EQ(keys.dir, kLauncherDir);
    EXPECT_EQ(keys.env,
              (Strings{kJavaOpts, "keys_file=/etc/zelk/keys", "rabbitmq_config_file=/opt/z/etc/rabbitmq.json",
                       "rabbitmq_username=zelk", "rabbitmq_password=pw", "rabbitmq_port=5672", "rabbitmq_vhost=vh"}));
    EXPECT_EQ(runner.Argvs()[1], (Strings{"chmod", "400", "/etc/zelk/keys"}));
    const ops::Command& decrypt = runner.calls()[2].command;
    EXPECT_EQ(decrypt.program, "java");
    EXPECT_EQ(decrypt.args, (Strings{"-jar", "lib/nrvlib-1.4.0.jar", "00ff"}));
    EXPECT_EQ(decrypt.dir, kLauncherDir);
    // Only two entries reach the decryption: the current-key entry and the key it names; "other"
    // and k1 are left out.
    EXPECT_EQ(decrypt.env, (Strings{"nrvl_zelk_current_key=k2", "k2=bbbb"}));

    // Without a current key the run still happens, with empty parts.
    test::Spit(ops::kKeysFile, "k1=aaaa\n=cccc\n");
    ASSERT_TRUE(Decrypt("00ff"));
    EXPECT_EQ(runner.calls().back().command.env, (Strings{"nrvl_zelk_current_key=", "=cccc"}));
    // When nothing matches the empty name, the entry is just "=".
    test::Spit(ops::kKeysFile, "k1=aaaa\n");
    ASSERT_TRUE(Decrypt("00ff"));
    EXPECT_EQ(runner.calls().back().command.env, (Strings{"nrvl_zelk_current_key=", "="}));
    EXPECT_EQ(log.lines(), Lines{});
    // A plain TEST has no TearDown, so the launcher home set above is cleared here.
    test::ResetRunValues();
}

TEST(KeysRuns, ChmodFailure) {
    SetLauncherHome({kLauncherDir, "2.0.1-17"});
    test::RecordingRunner runner;
    // Only chmod fails, with exit 1; the key run before it is recorded as a success.
    runner.FailCall("chmod", 1, "chmod: cannot access '/etc/zelk/keys': No such file or directory\n", "exit status 1");
    test::LogCapture log;
    EXPECT_EQ(CreateKeysFile(kHome, "zelk", "pw", "vh").text(), "exit status 1");
    // chmod's output is logged once, at error level, and its error is returned.
    EXPECT_EQ(log.lines(), Lines{"error: chmod: cannot access '/etc/zelk/keys': No such file or directory\n"});
    test::ResetRunValues();
}

// Decryption and applications through the stand-in jars in a laid-out
// launcher directory.
class JarTest : public ::testing::Test {
  protected:
    // Lays out the two jars the runs name, a read-only keys file whose current key is zelk_key_1
    // holding key_, and the launcher home, all without running Launcher.
    void SetUp() override {
        for (const char* jar : {"lib/launcher_vk-2.0.1-17.jar", "lib/nrvlib-1.4.0.jar"}) {
            test::Spit(fs::path(kLauncherDir) / jar, "jar\n");
        }
        test::Spit(ops::kKeysFile, "nrvl_zelk_current_key=zelk_key_1\nzelk_key_1=" + key_ + "\n", 0400);
        SetLauncherHome({kLauncherDir, "2.0.1-17"});
        test::StandIns().RecordEnv({"nrvl_zelk_current_key", "zelk_key_1"});
    }
    void TearDown() override { test::ResetRunValues(); }

    // Thirty-two characters, the length the key run's keys file is checked for.
    const std::string key_ = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
};

// Decrypt strips only trailing line feeds, so "several\n\n\n" gives "several", while a final CR or
// blank stays.
TEST_F(JarTest, DecryptGivesTheClearTextLessItsFinalLineFeeds) {
    const struct {
        std::string clear;  // what the jar prints, before its own final line feed
        std::string want;
    } cases[] = {
        {"Broker-Secret-9", "Broker-Secret-9"}, {"  lead and\ninner lines", "  lead and\ninner lines"},
        {"ends in cr\r", "ends in cr\r"},       {"ends in blank ", "ends in blank "},
        {"several\n\n\n", "several"},           {"", ""},
    };
    // The cases share one log check: a successful decryption logs nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clear);
        test::LogCapture log;
        Result<std::string> clear = Decrypt(test::StandInCipher(c.clear, key_));
        ASSERT_TRUE(clear) << clear.error().text();
        EXPECT_EQ(*clear, c.want);
        EXPECT_EQ(log.lines(), Lines{});
    }
    const auto call = test::StandIns().Calls("java").back();
    EXPECT_EQ(call.cwd, kLauncherDir);
    // The last case's cipher text is empty, passed as an empty third argument; the jar is named
    // relative to the launcher directory.
    EXPECT_EQ(call.argv, (Strings{"-jar", "lib/nrvlib-1.4.0.jar", ""}));
    EXPECT_EQ(call.env.at("nrvl_zelk_current_key"), "zelk_key_1");
    EXPECT_EQ(call.env.at("zelk_key_1"), key_);

    // What the jar writes to its error stream is part of the text.
    test::StandIns().AddRule({.program = "java", .error_output = "WARN no log config\n"});
    Result<std::string> clear = Decrypt(test::StandInCipher("pw", key_));
    ASSERT_TRUE(clear);
    EXPECT_EQ(*clear, "WARN no log config\npw");
}

TEST_F(JarTest, DecryptFailures) {
    const auto lib = fs::path(kLauncherDir) / "lib";
    {
        // nrvlib-1.0.jar sorts before nrvlib-2.0.jar, so the older jar wins; the choice goes by
        // name, not version.
        SCOPED_TRACE("the first entry in name order that begins with nrvlib is the jar");
        test::Spit(lib / "nrvlib-2.0.jar", "jar\n");
        test::Spit(lib / "nrvlib-1.0.jar", "jar\n");
        test::LogCapture log;
        Result<std::string> clear = Decrypt(test::StandInCipher("pw", key_));
        ASSERT_TRUE(clear) << clear.error().text();
        EXPECT_EQ(test::StandIns().Calls("java").back().argv[1], "lib/nrvlib-1.0.jar");
        // A directory counts like a file; java then fails on it.
        fs::create_directories(lib / "nrvlib");
        clear = Decrypt(test::StandInCipher("pw", key_));
        ASSERT_FALSE(clear);
        EXPECT_EQ(clear.error().text(), "exit status 1");
        EXPECT_EQ(test::StandIns().Calls("java").back().argv[1], "lib/nrvlib");
        EXPECT_EQ(log.lines(), Lines{});
    }
    {
        SCOPED_TRACE("a failing jar: its error alone, nothing logged");
        // java's output on failure is neither returned nor logged; only the exit status comes
        // back.
        test::StandIns().AddRule({.program = "java", .exit = 1, .output = "bad padding\n"});
        test::LogCapture log;
        Result<std::string> clear = Decrypt("00");
        ASSERT_FALSE(clear);
        EXPECT_EQ(clear.error().text(), "exit status 1");
        EXPECT_EQ(log.lines(), Lines{});
    }
    // From here on each case must fail before java is run.
    const std::size_t java_runs = test::StandIns().Calls("java").size();
    {
        SCOPED_TRACE("no nrvlib entry");
        // All nrvlib entries are removed, including the directory, leaving lib without a
        // candidate.
        for (const auto& entry : fs::directory_iterator(lib)) {
            if (entry.path().filename().string().starts_with("nrvlib")) fs::remove_all(entry.path());
        }
        test::LogCapture log;
        Result<std::string> clear = Decrypt("00");
        ASSERT_FALSE(clear);
        EXPECT_EQ(clear.error().text(), "not found");
        EXPECT_EQ(log.lines(), Lines{});
    }
    {
        SCOPED_TRACE("no lib directory");
        // With lib gone, listing it fails and the open error is returned.
        fs::remove_all(lib);
        Result<std::string> clear = Decrypt("00");
        ASSERT_FALSE(clear);
        EXPECT_EQ(clear.error().text(), "open " + lib.string() + ": no such file or directory");
    }
    {
        // lib is still missing, yet the error is about the keys file, so the keys file is read
        // before the jar is looked for; this is the one failure that is also logged.
        SCOPED_TRACE("an unreadable keys file");
        fs::remove(ops::kKeysFile);
        test::LogCapture log;
        Result<std::string> clear = Decrypt("00");
        ASSERT_FALSE(clear);
        EXPECT_EQ(clear.error().text(), "open /etc/zelk/keys: no such file or directory");
        EXPECT_EQ(log.lines(), Lines{"error: open /etc/zelk/keys: no such file or directory"});
    }
    // None of the last three cases got as far as java.
    EXPECT_EQ(test::StandIns().Calls("java").size(), java_runs);
}

TEST_F(JarTest, CreateApplicationMakesTheApplicationInTheDestination) {
    // The application takes its name from the config file's stem and is created under dest.
    const std::string config = "/opt/norvalis/backup/etc/collectors/syslog_col_vk.json";
    const std::string dest = "/opt/norvalis/zelk/syslog_col_vk-2.1.0/apps";
    test::Spit(config, "{}\n");
    fs::create_directories(dest);
    // The exact command text, logged at debug before the run; the launcher's own jar is named
    // relative to kLauncherDir.
    const std::string args =
        "-Dlogback.configurationFile=logback-installer.xml -jar lib/launcher_vk-2.0.1-17.jar " + config + " " + dest;
    test::LogCapture log;
    EXPECT_FALSE(CreateApplication(config, dest).failed());
    EXPECT_TRUE(fs::is_directory(dest + "/syslog_col_vk"));
    EXPECT_EQ(log.lines(), Lines{"debug: Create application: exec java " + args});
    const auto call = test::StandIns().Calls("java").back();
    EXPECT_EQ(call.cwd, kLauncherDir);
    EXPECT_EQ(call.argv, (Strings{"-Dlogback.configurationFile=logback-installer.xml", "-jar",
                                  "lib/launcher_vk-2.0.1-17.jar", config, dest}));

    // A failed run's output goes to the log at debug level only.
    test::StandIns().AddRule({.program = "java", .exit = 1, .output = "no such service\n"});
    log.Clear();
    EXPECT_EQ(CreateApplication(config, dest).text(), "exit status 1");
    EXPECT_EQ(log.lines(), (Lines{"debug: Create application: exec java " + args, "debug: no such service\n"}));
}

TEST_F(JarTest, RefusedBeforeTheLauncherAndForAMissingDestination) {
    const std::size_t java_runs = test::StandIns().Calls("java").size();
    test::LogCapture log;
    // The launcher home from SetUp is still set here, so the missing destination is what refuses
    // the call.
    EXPECT_EQ(CreateApplication("/tmp/a.json", "/opt/missing").text(), "destination path /opt/missing does not exist");
    SetLauncherHome({});
    // /tmp exists, so the unset launcher home is what refuses this call, and Decrypt is refused
    // the same way.
    EXPECT_EQ(CreateApplication("/tmp/a.json", "/tmp").text(), "launcher path is not set");
    Result<std::string> clear = Decrypt("00");
    ASSERT_FALSE(clear);
    EXPECT_EQ(clear.error().text(), "launcher path is not set");
    EXPECT_EQ(log.lines(), Lines{});
    // No refused call ran java.
    EXPECT_EQ(test::StandIns().Calls("java").size(), java_runs);
}

}  // namespace
}  // namespace zelk::install
