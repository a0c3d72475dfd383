// Runs inside a sandbox: the preparation writes /etc, /opt, /data and
// /var/log for real and creates the product user with the real useradd;
// the package managers are the recording stand-ins.
#include "ops/host_prepare.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "ops/host_check.h"
#include "ops/process.h"
#include "support/file_mode.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/sandbox.h"
#include "support/spawn.h"

namespace zelk::ops {
namespace {

namespace fs = std::filesystem;
using Argvs = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;
using test::ModeOf;
using test::UmaskScope;

// Account name passed to every ZelkPrepareInstall call below.
const std::string kOwner = "zelk";
const std::string kHome = "/opt/norvalis/zelk";
const std::string kData = "/data/norvalis";
const std::string kLog = "/var/log/norvalis";
// The three lines the preparation appends to /etc/environment, in this order, each ending in "\n".
const std::string kEnvLines = "NRVL_HOME=/opt/norvalis/zelk\nNRVL_DATA=/data/norvalis\nNRVL_LOG=/var/log/norvalis\n";
// First log line of CommonTasks on every family.
const std::string kInstalling = "debug: Installing gzip, zip, and unzip";
// Lines appended to the fixture passwd and group files when useradd makes the account.
const std::string kUserLine = "zelk:x:999:999::/home/zelk:/usr/sbin/nologin\n";
const std::string kGroupLine = "zelk:x:999:\n";
// useradd's message for an existing account, in English; the locale test expects it in exactly
// this form.
const std::string kExists = "useradd: user 'zelk' already exists\n";

// Makes this sandbox the named host and runs the host check on it, from a
// package directory that fits any family.
void UseHost(const std::string& fixture) {
    test::Spit(kOsReleasePath, test::Slurp(test::SourceDir() / "tests/sandbox/fixtures/os-release" / fixture));
    // Both package directories exist relative to the current directory, so IsSupported's package
    // check passes for any family.
    fs::create_directories("rpms");
    fs::create_directories("pkgs");
    // Silences the check's own log lines so they do not reach a test's later capture.
    test::LogCapture quiet;
    // An ASSERT in a helper returns only from the helper: the failure is recorded, but the calling
    // test goes on.
    ASSERT_TRUE(IsSupported()) << fixture;
}

// Program and arguments of the stand-in calls from the first-th one on.
Argvs CallsFrom(std::size_t first) {
    Argvs argvs;
    // A new StandIns object reads every call made in the test so far. Skipping the first `first`
    // entries leaves out the pkill that IsSupported runs on Ubuntu-like hosts.
    auto calls = test::StandIns().Calls();
    for (std::size_t i = first; i < calls.size(); ++i) {
        // Puts the program name first, matching the argv form of RecordingRunner and kUbuntuSteps.
        std::vector<std::string> argv = {calls[i].program};
        argv.insert(argv.end(), calls[i].argv.begin(), calls[i].argv.end());
        argvs.push_back(std::move(argv));
    }
    return argvs;
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    // "<unset>" keeps an unset variable apart from one set to an empty value.
    return value != nullptr ? value : "<unset>";
}

std::string FixtureEtc(const std::string& name) {
    // The sandbox's original files, so the expected content is the fixture followed by any
    // appended lines.
    return test::Slurp(test::SourceDir() / "tests/sandbox/fixtures/etc" / name);
}

// Order the Ubuntu-like steps run in: software-properties-common first, then the list refresh,
// then the archive tools.
const Argvs kUbuntuSteps = {{"apt-get", "install", "-y", "software-properties-common"},
                            {"apt-get", "update"},
                            {"apt-get", "install", "-y", "gzip", "zip", "unzip"}};

TEST(CommonTasks, RedHatInstallsTheArchiveToolsWithYum) {
    UseHost("rhel-7.4");
    // Counted after UseHost, so only the calls made by CommonTasks are compared.
    const std::size_t before = test::StandIns().Calls().size();
    test::StandIns().AddRule({.program = "yum", .output = "Complete!\n"});
    test::LogCapture log;
    EXPECT_FALSE(CommonTasks().failed());
    EXPECT_EQ(CallsFrom(before), (Argvs{{"yum", "install", "-y", "gzip", "zip", "unzip"}}));
    // yum's output is logged as a debug line right after the fixed first line.
    EXPECT_EQ(log.lines(), (Lines{kInstalling, "debug: Complete!\n"}));
}

TEST(CommonTasks, RedHatYumFailureIsReturned) {
    UseHost("centos-8");
    test::StandIns().AddRule({.program = "yum", .exit = 1, .error_output = "Error: Unable to find a match: zip\n"});
    test::LogCapture log;
    // The returned Error carries the run's status text, while yum's standard error goes to the log
    // as an error line.
    EXPECT_EQ(CommonTasks().text(), "exit status 1");
    EXPECT_EQ(log.lines(), (Lines{kInstalling, "error: Error: Unable to find a match: zip\n"}));
}

TEST(CommonTasks, UbuntuRepairsDpkgThenRefreshesAndInstalls) {
    UseHost("ubuntu-18.04");
    const std::size_t before = test::StandIns().Calls().size();
    for (const char* name : {"0001", "0000", "tmp.i/partial", ".keep"}) {
        // "tmp.i/partial" makes a subdirectory, which must go as well. ".keep" is hidden, so it
        // must survive.
        test::Spit(fs::path("/var/lib/dpkg/updates") / name, "journal\n");
    }
    test::StandIns standins;
    // call picks the nth apt-get run, so each step gets its own output and the log shows the order
    // of the runs.
    standins.AddRule({.program = "apt-get", .call = 1, .output = "installed spc\n"});
    standins.AddRule({.program = "apt-get", .call = 2, .output = "lists refreshed\n"});
    standins.AddRule({.program = "apt-get", .call = 3, .output = "installed zip\n"});
    test::LogCapture log;

    EXPECT_FALSE(CommonTasks().failed());
    EXPECT_EQ(CallsFrom(before), kUbuntuSteps);
    // The empty debug line comes before any apt-get output, where the cleanup of the dpkg updates
    // stands.
    EXPECT_EQ(log.lines(), (Lines{kInstalling, "debug: ", "debug: installed spc\n", "debug: lists refreshed\n",
                                  "debug: installed zip\n"}));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator("/var/lib/dpkg/updates")) left.push_back(entry.path());
    // Only the hidden entry remains, so the subdirectory went with its contents.
    EXPECT_EQ(left, std::vector<std::string>{"/var/lib/dpkg/updates/.keep"});
}

TEST(CommonTasks, Debian10AddsTheSecuritySourceBeforeRefreshing) {
    UseHost("debian-10");
    const std::size_t before = test::StandIns().Calls().size();
    test::LogCapture log;
    EXPECT_FALSE(CommonTasks().failed());
    // Debian 10 adds the security source between the first install and the refresh, so the refresh
    // reads it.
    EXPECT_EQ(CallsFrom(before),
              (Argvs{kUbuntuSteps[0],
                     {"apt-add-repository", "deb http://archive.debian.org/debian-security stretch/updates main"},
                     kUbuntuSteps[1],
                     kUbuntuSteps[2]}));
    EXPECT_EQ(log.lines(), (Lines{kInstalling, "debug: ", "debug: ", "debug: ", "debug: ", "debug: "}));
}

// What rm is given for the entries of /var/lib/dpkg/updates: the shell
// pattern's expansion, or no run at all when it matches nothing.
TEST(CommonTasks, DpkgUpdatesAreRemovedLikeTheShellPatternMatches) {
    UseHost("ubuntu-16.04");
    const std::string dir = "/var/lib/dpkg/updates";
    // Names reach rm sorted by bytes: '-' sorts before the digits, digits before upper case, and
    // upper case before lower case, giving "-rf x", 0001, 0003, B, a. Each name is prefixed with
    // the directory, so "-rf x" is passed as one argument and not read as options.
    const struct {
        std::string name;
        std::optional<std::vector<std::string>> entries;  // nullopt: no directory
        std::vector<std::string> removed;
    } cases[] = {
        {"no directory", std::nullopt, {}},
        {"empty directory", std::vector<std::string>{}, {}},
        {"hidden entries only", std::vector<std::string>{".a", ".b"}, {}},
        {"sorted by bytes, hidden ones left out",
         std::vector<std::string>{"0003", "a", ".tmp", "0001", "B", "-rf x"},
         {dir + "/-rf x", dir + "/0001", dir + "/0003", dir + "/B", dir + "/a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's entries, and for the "no directory" row the directory itself.
        fs::remove_all(dir);
        if (c.entries) {
            fs::create_directories(dir);
            for (const auto& name : *c.entries) {
                test::Spit(fs::path(dir) / name, "");
            }
        }
        // Here RecordingRunner also takes the rm run, so the expected list can include it.
        test::RecordingRunner runner;
        test::LogCapture log;
        EXPECT_FALSE(CommonTasks().failed());
        Argvs expected = kUbuntuSteps;
        if (!c.removed.empty()) {
            std::vector<std::string> rm = {"rm", "-rf"};
            rm.insert(rm.end(), c.removed.begin(), c.removed.end());
            // rm runs first, and only when something matched.
            expected.insert(expected.begin(), rm);
        }
        EXPECT_EQ(runner.Argvs(), expected);
    }
}

TEST(CommonTasks, UbuntuStopsAtTheFirstFailingStep) {
    UseHost("debian-10");
    // A single entry, so rm is the first step and can be made to fail.
    test::Spit("/var/lib/dpkg/updates/0001", "");
    const Argvs all = {{"rm", "-rf", "/var/lib/dpkg/updates/0001"},
                       kUbuntuSteps[0],
                       {"apt-add-repository", "deb http://archive.debian.org/debian-security stretch/updates main"},
                       kUbuntuSteps[1],
                       kUbuntuSteps[2]};
    const struct {
        std::string program;
        int call;
        std::size_t steps_run;
    } cases[] = {{"rm", 1, 1}, {"apt-get", 1, 2}, {"apt-add-repository", 1, 3}, {"apt-get", 2, 4}, {"apt-get", 3, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + std::to_string(c.call));
        test::RecordingRunner runner;
        runner.FailCall(c.program, c.call, "E: failed\n", "exit status 100");
        test::LogCapture log;
        EXPECT_EQ(CommonTasks().text(), "exit status 100");
        // The cast gives the iterator's signed difference type for the offset.
        EXPECT_EQ(runner.Argvs(), Argvs(all.begin(), all.begin() + static_cast<long>(c.steps_run)));
        Lines expected_log = {kInstalling};
        expected_log.insert(expected_log.end(), c.steps_run - 1, "debug: ");
        expected_log.push_back("error: E: failed\n");
        EXPECT_EQ(log.lines(), expected_log);
    }
}

// A fresh host under the given file-creation mask.
void CheckFreshInstall(mode_t mask) {
    // The mask holds only for this scope; every mode below is checked under it.
    UmaskScope scope(mask);
    test::StandIns standins;
    // Records these variables for each later call, so the systemctl run below shows what it
    // inherited.
    standins.RecordEnv({"NRVL_HOME", "NRVL_DATA", "NRVL_LOG"});
    test::LogCapture log;

    EXPECT_FALSE(ZelkPrepareInstall(kOwner, kHome, kData, kLog).failed());
    EXPECT_EQ(log.lines(), Lines{"debug: "});
    EXPECT_EQ(test::Slurp("/etc/passwd"), FixtureEtc("passwd") + kUserLine);
    EXPECT_EQ(test::Slurp("/etc/group"), FixtureEtc("group") + kGroupLine);
    // passwd names this home directory, but it must not be created.
    EXPECT_FALSE(fs::exists("/home/zelk"));
    const struct {
        std::string path;
        unsigned mode;
    } dirs[] = {{"/opt/norvalis", 0755}, {kHome, 0755}, {kHome + "/etc", 0755}, {"/data", 0755},
                {kData, 0755},           {kLog, 0755},  {"/etc/zelk", 0700}};
    // Modes come from the mask at creation. For example, with 077, 0755 & ~077 gives 0700, while
    // /etc/zelk stays 0700 under either mask.
    for (const auto& d : dirs) EXPECT_EQ(ModeOf(d.path), d.mode & ~mask) << d.path;
    EXPECT_EQ(test::Slurp("/etc/environment"), kEnvLines);

    // Programs started from now on inherit the variables.
    EXPECT_FALSE(Run({"systemctl", {"daemon-reload"}}).error.failed());
    auto calls = standins.Calls("systemctl");
    ASSERT_EQ(calls.size(), 1u);
    // std::map orders by key, so the comparison does not depend on the order the variables were
    // set in.
    EXPECT_EQ(calls[0].env, (std::map<std::string, std::optional<std::string>>{
                                {"NRVL_DATA", kData}, {"NRVL_HOME", kHome}, {"NRVL_LOG", kLog}}));
}

TEST(ZelkPrepareInstall, FreshRedHatHost) {
    UseHost("rhel-7.4");
    CheckFreshInstall(022);
}

TEST(ZelkPrepareInstall, FreshUbuntuHostUnderARestrictiveMask) {
    UseHost("ubuntu-18.04");
    CheckFreshInstall(077);
}

TEST(ZelkPrepareInstall, SecondRunAddsNothing) {
    // The first run makes the account, so the second one meets useradd's "already exists".
    EXPECT_FALSE(ZelkPrepareInstall(kOwner, kHome, kData, kLog).failed());
    test::LogCapture log;
    EXPECT_FALSE(ZelkPrepareInstall(kOwner, kHome, kData, kLog).failed());
    // That refusal is logged as a warning and a debug line and is not returned as an error; the
    // files below show nothing was appended twice.
    EXPECT_EQ(log.lines(), (Lines{"warning: " + kExists, "debug: " + kExists}));
    EXPECT_EQ(test::Slurp("/etc/passwd"), FixtureEtc("passwd") + kUserLine);
    EXPECT_EQ(test::Slurp("/etc/group"), FixtureEtc("group") + kGroupLine);
    EXPECT_EQ(test::Slurp("/etc/environment"), kEnvLines);
}

// The owner record tells remove whether the account is the installer's to
// delete: made by this useradd, or found on the host. A re-run after a
// failed install keeps the word of the run that made the account; an
// account the run did not make, for whatever reason, is found.
TEST(ZelkPrepareInstall, RecordsWhetherItMadeTheOwner) {
    const std::string record = "/var/lib/zelk-installer/owner";
    // Each call silences its own log, so only the record file is checked.
    const auto prepare = [](const std::string& owner) {
        test::LogCapture quiet;
        return ZelkPrepareInstall(owner, kHome, kData, kLog);
    };
    ASSERT_FALSE(prepare("zelk").failed());
    EXPECT_EQ(test::Slurp(record), "owner=zelk\nmade=yes\n");
    // The record file is 0600 in a 0700 directory, whatever the test's mask.
    EXPECT_EQ(ModeOf(record), 0600u);
    EXPECT_EQ(ModeOf("/var/lib/zelk-installer"), 0700u);
    ASSERT_FALSE(prepare("zelk").failed());
    EXPECT_EQ(test::Slurp(record), "owner=zelk\nmade=yes\n") << "a re-run";
    // "daemon" is already in the host's passwd, so useradd makes nothing and the record says no.
    ASSERT_FALSE(prepare("daemon").failed());
    EXPECT_EQ(test::Slurp(record), "owner=daemon\nmade=no\n") << "an account of the host";
    // The account exists from the first run, but the record now names daemon, so this run counts
    // it as found.
    ASSERT_FALSE(prepare("zelk").failed());
    EXPECT_EQ(test::Slurp(record), "owner=zelk\nmade=no\n") << "made, but not by the run on record";
    test::RecordingRunner runner;
    // The record is still rewritten, with made=no, and the run's status is returned.
    runner.FailCall("useradd", 1, "useradd: cannot lock /etc/passwd\n", "exit status 10");
    EXPECT_EQ(prepare("svc").text(), "exit status 10");
    EXPECT_EQ(test::Slurp(record), "owner=svc\nmade=no\n") << "useradd failed";
}

// The administrator's locale is German, where useradd says "Benutzer »zelk«
// existiert bereits"; the installer has its programs speak the C locale's
// messages, so an existing user is the warning it is in English. /usr is
// read-only in here: the locale is built elsewhere and LOCPATH points glibc
// at it.
TEST(ZelkPrepareInstall, AnExistingUserIsAWarningInTheAdministratorsLanguageToo) {
    // Built under /tmp because /usr cannot be written here.
    fs::create_directories("/tmp/locales");
    int status = -1;
    const std::string built =
        test::SpawnCapture({"localedef", "-i", "de_DE", "-f", "UTF-8", "/tmp/locales/de_DE.UTF-8"}, status);
    ASSERT_EQ(status, 0) << built;
    // The sandbox's LANG is kept so it can be restored exactly, including the unset case.
    const char* const sandbox_lang = std::getenv("LANG");
    const std::optional<std::string> lang = sandbox_lang ? std::optional<std::string>(sandbox_lang) : std::nullopt;
    ::setenv("LOCPATH", "/tmp/locales", 1);
    ::setenv("LANG", "de_DE.UTF-8", 1);
    // useradd on root, which always exists, proves that German messages really come out under
    // these settings.
    const std::string german = test::SpawnCapture({"sh", "-c", "useradd -rUs /usr/sbin/nologin root 2>&1"}, status);
    EXPECT_EQ(german, "useradd: Benutzer »root« existiert bereits\n") << "the German locale is not in effect";
    {
        test::LogCapture quiet;
        // Makes the account, so the measured run below meets "already exists".
        ASSERT_FALSE(ZelkPrepareInstall(kOwner, kHome, kData, kLog).failed());
    }

    test::LogCapture log;
    const Error err = ZelkPrepareInstall(kOwner, kHome, kData, kLog);
    ::unsetenv("LOCPATH");
    if (lang) {
        ::setenv("LANG", lang->c_str(), 1);
    } else {
        ::unsetenv("LANG");
    }
    EXPECT_FALSE(err.failed()) << err.text();
    // The English text shows the useradd run under the German settings still spoke C-locale
    // messages.
    EXPECT_EQ(log.lines(), (Lines{"warning: " + kExists, "debug: " + kExists}));
    EXPECT_EQ(test::Slurp("/etc/passwd"), FixtureEtc("passwd") + kUserLine);
}

TEST(ZelkPrepareInstall, EnvironmentLinesAreAddedWhenNoLineHoldsThem) {
    // A line counts only if, with trailing blanks and '\r' dropped, it equals NAME=path. Missing
    // lines are appended in fixed order, with "\n" added first to a last line that has none. For
    // example, "NRVL_DATA=/data/norvalis\r" counts, gets its "\n", and only the NRVL_LOG line
    // follows. Appended lines always end in plain "\n", even after CRLF lines.
    const struct {
        std::string name;
        std::string before;
        std::string after;
    } cases[] = {
        {"empty", "", kEnvLines},
        {"all present, mixed in", "PATH=\"/usr/bin\"\nNRVL_LOG=/var/log/norvalis\n" + kEnvLines,
         "PATH=\"/usr/bin\"\nNRVL_LOG=/var/log/norvalis\n" + kEnvLines},
        {"home present already", "NRVL_HOME=/opt/norvalis/zelk\n", kEnvLines},
        {"home with another path", "NRVL_HOME=/opt/other\n", "NRVL_HOME=/opt/other\n" + kEnvLines},
        {"no final line break", "PATH=\"/usr/bin\"", "PATH=\"/usr/bin\"\n" + kEnvLines},
        // Only the line itself counts, so the new installation's places are
        // recorded next to another one's or a commented-out one.
        {"longer lines that contain them", "# NRVL_HOME=/opt/norvalis/zelk\nNRVL_DATA=/data/norvalis2\n",
         "# NRVL_HOME=/opt/norvalis/zelk\nNRVL_DATA=/data/norvalis2\n" + kEnvLines},
        {"commented out", "#NRVL_HOME=/opt/norvalis/zelk\n", "#NRVL_HOME=/opt/norvalis/zelk\n" + kEnvLines},
        {"home of a longer path", "NRVL_HOME=/opt/norvalis/zelk2\n", "NRVL_HOME=/opt/norvalis/zelk2\n" + kEnvLines},
        {"trailing blanks and carriage returns", "NRVL_HOME=/opt/norvalis/zelk \t\r\nNRVL_DATA=/data/norvalis\r",
         "NRVL_HOME=/opt/norvalis/zelk \t\r\nNRVL_DATA=/data/norvalis\r\nNRVL_LOG=/var/log/norvalis\n"},
        {"leading blank", " NRVL_HOME=/opt/norvalis/zelk\n", " NRVL_HOME=/opt/norvalis/zelk\n" + kEnvLines},
        {"CRLF lines", "NRVL_HOME=/opt/norvalis/zelk\r\n",
         "NRVL_HOME=/opt/norvalis/zelk\r\nNRVL_DATA=/data/norvalis\nNRVL_LOG=/var/log/norvalis\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole file before each row, so rows never see each other's lines.
        test::Spit("/etc/environment", c.before);
        test::LogCapture log;
        EXPECT_FALSE(ZelkPrepareInstall(kOwner, kHome, kData, kLog).failed());
        EXPECT_EQ(test::Slurp("/etc/environment"), c.after);
    }
}

// Adding the lines cut short (here by the file size limit, as a full /etc
// would) leaves the file as it was, not with a partial line that no later
// run takes out; its mode and owner stay with it either way.
TEST(ZelkPrepareInstall, EnvironmentLinesAreAllAddedOrNone) {
    const std::string before = "PATH=\"/usr/bin\"\nNRVL_HOME=/opt/norvalis/zelk\n";
    // The user exists already, so that useradd writes nothing under the limit.
    ASSERT_FALSE(ZelkPrepareInstall(kOwner, kHome, kData, kLog).failed());
    // Gives the file a mode and a group of its own, so the checks below can show both survive the
    // rewrite.
    test::Spit("/etc/environment", before, 0640);
    // Group 999 is the account's group from kGroupLine.
    ASSERT_EQ(::chown("/etc/environment", 0, 999), 0);
    test::LogCapture log;
    {
        // Only 4 bytes more than the file holds are allowed, fewer than the first missing line
        // needs, so the write fails partway. The limit ends with this scope.
        test::FileSizeLimit limit(before.size() + 4);
        EXPECT_EQ(ZelkPrepareInstall(kOwner, kHome, kData, kLog).text(), "write /etc/environment: file too large");
    }
    // Unchanged, not a partial line.
    EXPECT_EQ(test::Slurp("/etc/environment"), before);
    // No temporary file is left beside it.
    for (const auto& entry : fs::directory_iterator("/etc")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".environment")) << entry.path();
    }

    ASSERT_FALSE(ZelkPrepareInstall(kOwner, kHome, kData, kLog).failed());
    // Only the two lines still missing are added, because NRVL_HOME was already present.
    EXPECT_EQ(test::Slurp("/etc/environment"), before + "NRVL_DATA=/data/norvalis\nNRVL_LOG=/var/log/norvalis\n");
    struct stat st;
    ASSERT_EQ(::stat("/etc/environment", &st), 0);
    EXPECT_EQ(st.st_gid, 999u);
    EXPECT_EQ(ModeOf("/etc/environment"), 0640u);
}

TEST(ZelkPrepareInstall, MissingEnvironmentFileIsAFailureAndIsNotCreated) {
    // Remove the file so the preparation cannot open it.
    fs::remove("/etc/environment");
    test::LogCapture log;
    // The failure comes after the account, the three directories and the process variables are
    // made, but before <home>/etc and /etc/zelk, which the checks below show are absent.
    EXPECT_EQ(ZelkPrepareInstall(kOwner, kHome, kData, kLog).text(),
              "open /etc/environment: no such file or directory");
    EXPECT_FALSE(fs::exists("/etc/environment"));
    EXPECT_EQ(test::Slurp("/etc/passwd"), FixtureEtc("passwd") + kUserLine);
    for (const auto& dir : {kHome, kData, kLog}) EXPECT_EQ(ModeOf(dir), 0755u) << dir;
    EXPECT_EQ(Env("NRVL_HOME"), kHome);
    EXPECT_EQ(Env("NRVL_DATA"), kData);
    EXPECT_EQ(Env("NRVL_LOG"), kLog);
    EXPECT_FALSE(fs::exists(kHome + "/etc"));
    EXPECT_FALSE(fs::exists("/etc/zelk"));
}

TEST(ZelkPrepareInstall, ExistingDirectoriesKeepTheirModes) {
    for (const auto& [dir, mode] : {std::pair{kData, 0750}, {kLog, 0700}, {"/etc/zelk", 0755}}) {
        // Pre-existing directories get modes that differ from the ones the preparation would
        // create.
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms(mode));
    }
    EXPECT_FALSE(ZelkPrepareInstall(kOwner, kHome, kData, kLog).failed());
    EXPECT_EQ(ModeOf(kData), 0750u);
    EXPECT_EQ(ModeOf(kLog), 0700u);
    EXPECT_EQ(ModeOf("/etc/zelk"), 0755u);
    // The home directory did not exist, so it is created with the default mode.
    EXPECT_EQ(ModeOf(kHome), 0755u);
}

TEST(ZelkPrepareInstall, UseraddFailureMakesNothing) {
    test::RecordingRunner runner;
    // The first useradd run fails, so nothing after it may happen.
    runner.FailCall("useradd", 1, "useradd: invalid user name 'bad name'\n", "exit status 3");
    test::LogCapture log;
    EXPECT_EQ(ZelkPrepareInstall("bad name", kHome, kData, kLog).text(), "exit status 3");
    // A name containing a space reaches useradd as one argument.
    EXPECT_EQ(runner.Argvs(), (Argvs{{"useradd", "-rUs", "/usr/sbin/nologin", "bad name"}}));
    EXPECT_EQ(log.lines(), Lines{"error: useradd: invalid user name 'bad name'\n"});
    EXPECT_FALSE(fs::exists("/opt/norvalis"));
    EXPECT_EQ(Env("NRVL_HOME"), "<unset>");
    EXPECT_EQ(test::Slurp("/etc/environment"), "");
}

TEST(ZelkPrepareInstall, AFileWhereADirectoryBelongsStopsThePreparation) {
    // A plain file at /data, so a directory cannot be made under it.
    test::Spit("/data", "not a directory\n");
    test::LogCapture log;
    EXPECT_EQ(ZelkPrepareInstall(kOwner, kHome, kData, kLog).text(), "mkdir /data: not a directory");
    // The home directory was made first, then /data failed, and the log directory and the
    // variables were never reached: home, data, log, then variables.
    EXPECT_EQ(ModeOf(kHome), 0755u);
    EXPECT_FALSE(fs::exists(kLog));
    EXPECT_EQ(Env("NRVL_HOME"), "<unset>");
    EXPECT_EQ(test::Slurp("/etc/environment"), "");
}

TEST(ZelkPrepareUpgrade, MakesTheNewHomeWithItsEtcAndSetsTheVariables) {
    // Under 077, the new directories come out 0700.
    UmaskScope scope(077);
    test::RecordingRunner runner;
    test::LogCapture log;
    EXPECT_FALSE(ZelkPrepareUpgrade(kHome + "/", kData, kLog).failed());
    // The path is used exactly as given, trailing slash included, in the log and in NRVL_HOME.
    EXPECT_EQ(log.lines(), Lines{"debug: Creating Zelk home directory: /opt/norvalis/zelk/"});
    // An upgrade runs no command and touches only the home directory and the process variables, as
    // the checks below show.
    EXPECT_EQ(runner.Argvs(), Argvs{});
    EXPECT_EQ(ModeOf(kHome), 0700u);
    EXPECT_EQ(ModeOf(kHome + "/etc"), 0700u);
    EXPECT_EQ(Env("NRVL_HOME"), kHome + "/");
    EXPECT_EQ(Env("NRVL_DATA"), kData);
    EXPECT_EQ(Env("NRVL_LOG"), kLog);
    EXPECT_FALSE(fs::exists(kData));
    EXPECT_FALSE(fs::exists(kLog));
    EXPECT_FALSE(fs::exists("/etc/zelk"));
    EXPECT_EQ(test::Slurp("/etc/environment"), "");
    EXPECT_EQ(test::Slurp("/etc/passwd"), FixtureEtc("passwd"));
}

TEST(ZelkPrepareUpgrade, AFileAtHomeIsAFailure) {
    // A plain file where the home directory belongs makes the mkdir fail.
    test::Spit(kHome, "");
    test::LogCapture log;
    EXPECT_EQ(ZelkPrepareUpgrade(kHome, kData, kLog).text(), "mkdir /opt/norvalis/zelk: not a directory");
    // The failure comes before the variables are set.
    EXPECT_EQ(Env("NRVL_HOME"), "<unset>");
}

}  // namespace
}  // namespace zelk::ops
