// The real installer's install command in a sandbox, ending part-way: a
// failure of the services or tools step, a stop by signal, and the runs
// after an install that did not finish.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ops/paths.h"
#include "support/file_tree.h"
#include "support/install_fixture.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/run_logs.h"
#include "support/sandbox.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// --- The services and tools steps' failures ---

// Bytes that are no gzip archive: tar ends with status 2.
constexpr std::string_view kCorruptArchive = "not a gzip archive\n";

// One way the services or tools step fails: what in the package makes it
// fail, the run's log from the step's headline on ("{tar}" stands for the
// entry of tar's output on the corrupt archive), whether failure telemetry
// is attempted (a call of free), and the last stand-in call of the run
// before that.
struct StepFailure {
    const char* name;
    std::function<void(PackageBuilder&)> cause;
    Lines tail;
    bool telemetry;
    std::string lastCall;
    std::string corrupt = {};  // the corrupt archive whose tar output "{tar}" is
    // The package's scripts in the installation's tools directory after the
    // run, when the case looks there.
    std::optional<std::set<std::string>> scripts = std::nullopt;
};

void PrintTo(const StepFailure& f, std::ostream* os) { *os << f.name; }

const std::string kKeysCall = "launcher_vk -c create-keys.json (in " + kSampleHome + "/launcher_vk-2.0.1-17)";
const Lines kCoreHeadline = {"INFO Installing Zelk core services ...", "INFO   portal_vk version 3.2.0",
                             "INFO   event_schema version 3.2.0"};

const StepFailure kStepFailures[] = {
    {"Portal", [](PackageBuilder& p) { fs::remove(p.dir() / "artifacts/event_schema_data-3.2.0.tar.gz"); },
     Joined({kCoreHeadline,
             {"ERROR Zelk Portal service install failed", "ERROR Can not find artifact for event_schema_data"}}),
     true, kKeysCall},
    {"SchemaBrowser", [](PackageBuilder& p) { fs::remove(p.dir() / "artifacts/schema_ubuntu_18-3.2.0.tar.gz"); },
     Joined({kCoreHeadline,
             {"ERROR Ivro Schema service install failed", "ERROR Can not find artifact for schema_ubuntu_18"}}),
     true, kKeysCall},
    {"SystemLogger", [](PackageBuilder& p) { p.File("artifacts/logback_vk-1.4.2.tar.gz", kCorruptArchive); },
     Joined({kCoreHeadline,
             {"INFO   schema_ubuntu_18, version 3.2.0", "INFO   logback_vk, version 1.4.2", "{tar}",
              "ERROR System Logger service install failed", "ERROR exit status 2"}}),
     true, kKeysCall, "artifacts/logback_vk-1.4.2.tar.gz"},
    // The portal's archive brings a directory where the version file goes.
    {"VersionFile",
     [](PackageBuilder& p) {
         p.Artifact("portal_vk-3.2.0.tar.gz", {{"index.html", "<html>portal</html>\n"}, {"zelk.json/x", ""}});
     },
     {"INFO Installing the Zelk services ...", "INFO   syslog_col_vk, version 2.1.0",
      "INFO   azure_log_fwd_vk, version 1.0.4", "ERROR Unable to save the Zelk version file",
      "ERROR open " + kSampleHome + "/portal_vk/zelk.json: is a directory"},
     true,
     "launcher_vk -c installer.json (in " + kSampleHome + "/azure_log_fwd_vk-1.0.4)"},
    // The system logger's archive, unpacked into the installation directory,
    // brings a file named tools.
    {"ToolsDirectory",
     [](PackageBuilder& p) {
         p.Artifact("logback_vk-1.4.2.tar.gz", {{"logback_vk-1.4.2/bin/logback_vk", "#!/bin/sh\nexit 0\n"},
                                                {"logback_vk-1.4.2/etc/startup.json", "{}\n"},
                                                {"tools", "not a directory\n"}});
     },
     {"INFO Installing Zelk tools ...", "ERROR Failed to create tools directory",
      "ERROR mkdir " + kSampleHome + "/tools: not a directory"},
     true,
     "systemctl daemon-reload"},
    {"ToolLookup",
     [](PackageBuilder& p) {
         std::string yaml(kSampleZelkYaml);
         yaml.replace(yaml.find("    - zelk_tools\n"), 0, "    - zelk_tools\n    - zelk_extras\n");
         p.File("zelk.yaml", yaml);
     },
     {"INFO Installing Zelk tools ...", "INFO   zelk_tools, version 3.2.0",
      "ERROR Failed to extract tool file information: zelk_extras", "ERROR Can not find artifact for zelk_extras"},
     true,
     "systemctl daemon-reload"},
    {"ToolArchive",
     [](PackageBuilder& p) { p.File("artifacts/zelk_tools-3.2.0.tar.gz", kCorruptArchive); },
     {"INFO Installing Zelk tools ...", "INFO   zelk_tools, version 3.2.0",
      "ERROR Failed to extract tool: artifacts/zelk_tools-3.2.0.tar.gz", "ERROR exit status 2", "{tar}"},
     false,
     "systemctl daemon-reload",
     "artifacts/zelk_tools-3.2.0.tar.gz"},
    // The scripts before it are copied; the run ends before ownership and
    // the service start.
    {"PostInstallScript",
     [](PackageBuilder& p) { fs::remove(p.dir() / "tools/post-install.sh"); },
     {"INFO Installing Zelk tools ...", "INFO   zelk_tools, version 3.2.0",
      "ERROR Failed to copy the ./tools/post-install.sh file",
      "ERROR open tools/post-install.sh: no such file or directory"},
     false,
     "systemctl daemon-reload",
     {},
     std::set<std::string>{"zelk-info", "zelk-recovery.sh"}},
};

class StepFailureTest : public InstallTest, public ::testing::WithParamInterface<StepFailure> {
  protected:
    // The entries from the last one that equals first on (a program's
    // output logged as one line spans several entries).
    static Lines From(const Lines& entries, const std::string& first) {
        const auto start = std::find(entries.rbegin(), entries.rend(), first);
        return start == entries.rend() ? entries : Lines(std::prev(start.base()), entries.end());
    }
};

// Each failure of the services and tools steps ends the run at once with
// status 1 and its own lines, on the console as in the run log.
TEST_P(StepFailureTest, EndsTheRunWithItsLines) {
    const StepFailure& f = GetParam();
    Use(kUbuntu1804);
    PackageBuilder package(box().Host(kSamplePackageDir));
    f.cause(package);
    Lines expected;
    for (const std::string& line : f.tail) {
        if (line != "{tar}") {
            expected.push_back(line);
            continue;
        }
        // What the same tar prints for this archive, logged as one entry.
        const RunOutcome tar =
            box().Run({"sh", "-c", "tar -zxvf \"$0\" -C /tmp 2>&1", f.corrupt}, {.cwd = kSamplePackageDir});
        ASSERT_EQ(tar.status, 2) << tar.out;
        const Lines entry = LogEntries("ERROR[time] " + tar.out + " \n");
        expected.insert(expected.end(), entry.begin(), entry.end());
    }

    const RunOutcome result = InstallSkippingPrompts();
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(From(LogEntries(RunLog()), f.tail.front()), expected);
    EXPECT_EQ(From(LogEntries(StripSpinner(result.out)), f.tail.front()), expected);

    Lines calls = ExpectedCalls(kUbuntu1804, BrokerPassword(), false);
    const auto last = std::find(calls.begin(), calls.end(), f.lastCall);
    ASSERT_NE(last, calls.end()) << f.lastCall;
    calls.erase(std::next(last), calls.end());
    if (f.telemetry) calls.emplace_back("free -m");
    EXPECT_EQ(Calls(), calls);
    EXPECT_THAT(RunLogs(kSampleLog), IsEmpty());
    if (f.scripts) {
        std::set<std::string> scripts;
        for (const char* script : {"zelk-info", "zelk-recovery.sh", "post-install.sh"}) {
            if (box().Exists(kSampleHome + "/tools/" + script)) scripts.insert(script);
        }
        EXPECT_EQ(scripts, *f.scripts);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, StepFailureTest, ::testing::ValuesIn(kStepFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A signal stops the run in order ---

// SIGTERM sent to the installer alone, as kill or a configuration tool's
// timeout sends it, while it installs NGINX: the program gets the signal
// too, the run says that it waits for it and does so with the lock held,
// starts nothing more and ends with 143 and a line that names the signal
// and the step. The stand-in notes the lock's state a while after the
// signal, long after an installer that did not wait would have ended and
// let the lock go.
TEST_F(InstallTest, TermSignalStopsTheRunAfterItsProgramWithTheLockHeld) {
    Use(kUbuntu1804);
    box().standins().AddRule({.program = "dpkg", .contains = "nginx", .run = R"(
        exec 2>/dev/null  # no shell's "Terminated" for a sleep the stop ends
        trap 'sleep 0.5
              if flock -n /run/zelk-installer.lock true; then echo free; else echo held; fi >/run/stopped
              exit 1' TERM
        kill -TERM "$PPID"
        for i in $(seq 600); do sleep 0.1; done)"});

    const RunOutcome result = InstallSkippingPrompts();
    EXPECT_EQ(result.status, 143) << result.out;
    EXPECT_EQ(box().ReadFile("/run/stopped"), "held\n");
    // Nothing of dpkg's empty output; the stop, on the console as in the
    // run log, its line ended.
    const Lines tail = {"INFO   Installing NGINX ...", "WARNING Stopping on SIGTERM: waiting for dpkg to end",
                        "ERROR Stopped by SIGTERM: Installing NGINX ..."};
    const auto last = [&](Lines entries) {
        const auto more = static_cast<std::ptrdiff_t>(entries.size()) - static_cast<std::ptrdiff_t>(tail.size());
        entries.erase(entries.begin(), entries.begin() + std::max<std::ptrdiff_t>(more, 0));
        return entries;
    };
    EXPECT_EQ(last(LogEntries(RunLog())), tail);
    EXPECT_EQ(last(LogEntries(StripSpinner(result.out))), tail);
    EXPECT_TRUE(result.out.ends_with(" \n")) << result.out;

    // Nothing after the signalling program, not even failure telemetry.
    Lines calls = ExpectedCalls(kUbuntu1804, "", false);
    calls.erase(std::next(std::find(calls.begin(), calls.end(), "dpkg -i ./pkgs/nginx_1.18.0-1~bionic_amd64.deb")),
                calls.end());
    EXPECT_EQ(Calls(), calls);
}

// --- An install that does not end well, and the runs after it ---

struct Unfinished {
    const char* name;
    std::function<void(const Sandbox&)> cause;
    std::string failure;  // the failed install's last log line
    bool changed;         // the install had changed the host when it failed
};

void PrintTo(const Unfinished& u, std::ostream* os) { *os << u.name; }

const Unfinished kUnfinished[] = {
    {"BrokenToolsArchive",
     [](const Sandbox& s) { PackageBuilder(s.Host(kSamplePackageDir)).File("artifacts/zelk_tools-3.2.0.tar.gz", "x"); },
     "", true},
    {"FailedReload",
     [](const Sandbox& s) { s.standins().AddRule({.program = "systemctl", .contains = "daemon-reload", .exit = 1}); },
     "ERROR exit status 1", true},
    {"MissingEnvironmentFile", [](const Sandbox& s) { fs::remove(s.Host("/etc/environment")); },
     "ERROR Unable to read /etc/environment: open /etc/environment: no such file or directory", false},
    {"OverLongEnvironmentLine",
     [](const Sandbox& s) { s.WriteFile("/etc/environment", kEnvironmentPath + "X=" + std::string(70000, 'x')); },
     "ERROR Unable to read /etc/environment: read /etc/environment: line too long", false},
};

class UnfinishedTest : public InstallTest, public ::testing::WithParamInterface<Unfinished> {};

// An install that fails once the host has changed (the version file
// written, even) leaves it incomplete, and the runs after it say so: install
// and upgrade refuse before any change and say how to start afresh, -v
// tells, and remove takes off what it left, the owner the install made
// included. A /etc/environment that the install could not add its lines to
// is found before anything changes.
TEST_P(UnfinishedTest, TheNextRunsSayItAndRemoveTakesItOff) {
    const Unfinished& u = GetParam();
    Use(kUbuntu1804);
    const std::map<std::string, std::string> before = Snapshot(box());
    u.cause(box());
    RunOutcome failed = InstallSkippingPrompts();
    EXPECT_EQ(failed.status, 1);
    if (!u.failure.empty()) {
        EXPECT_EQ(LogEntries(RunLog()).back(), u.failure);
    }
    RemoveRunLogs(box());
    // The administrator mends the cause.
    box().WriteFile("/run/standin/rules.jsonl", "");
    if (!u.changed) {
        box().WriteFile("/etc/environment", kEnvironmentPath);
        std::map<std::string, std::string> after = Snapshot(box());
        EXPECT_EQ(Changed(before, after), Lines{}) << "the host changed";
        EXPECT_EQ(Run({"-v"}).out, kSampleBanner);
        return;
    }

    const std::string unfinished = "ERROR[time] An earlier install of Zelk 3.2.0 in " + kSampleHome +
                                   " did not finish \nERROR[time] To take off what it left and install afresh:\n"
                                   "    ./installer remove\n    ./installer install \n";
    for (const char* command : {"install", "upgrade"}) {
        RunOutcome refused = Run({command}, {.env = {"ZELK_SKIP_EULA=yes"}});
        EXPECT_EQ(refused.status, 1) << command;
        EXPECT_EQ(MaskLogTimes(refused.out), kSampleBanner + unfinished) << command;
    }
    EXPECT_EQ(Run({"-v"}).out, kSampleBanner + "Found an incomplete Zelk installation in " + kSampleHome +
                                   ", version: 3.2.0: its install did not finish\n");
    RemoveRunLogs(box());

    RunOutcome removed = Run({"remove", "-clean"});
    EXPECT_EQ(removed.status, 0) << removed.out;
    Lines lines;
    for (const std::string& line : LogEntries(RunLog())) {
        if (line.starts_with("WARNING") || line.starts_with("ERROR") || line.starts_with("INFO Successfully")) {
            lines.push_back(line);
        }
    }
    EXPECT_EQ(lines, (Lines{"WARNING An earlier install of Zelk 3.2.0 in " + kSampleHome +
                                " did not finish; removing what it left",
                            "INFO Successfully removed Zelk", "INFO Successfully removed the third-party dependencies",
                            "INFO Successfully removed Zelk user and directories"}));
    for (const std::string& gone : {kSampleHome, kSampleData, kSampleLog, std::string("/var/lib/zelk-installer")}) {
        EXPECT_FALSE(box().Exists(gone)) << gone;
    }
    EXPECT_EQ(Uid("zelk"), -1);
    EXPECT_EQ(box().ReadFile("/etc/environment"), kEnvironmentPath);
}

INSTANTIATE_TEST_SUITE_P(Causes, UnfinishedTest, ::testing::ValuesIn(kUnfinished),
                         [](const auto& info) { return std::string(info.param.name); });

// An install that ended early, as an administrator meets it: the next run
// takes off what the install began and nothing else, and one that ended
// before it made the owner or a product directory holds up no later
// install. Each row runs the installer in turn (prompts skipped), the stand-in
// rules of the first run taken away after it, and checks the last run.
class EarlyEndTest;

struct EarlyEnd {
    const char* name;
    std::function<void(const EarlyEndTest&)> cause;              // before the first run
    std::vector<std::pair<std::vector<std::string>, int>> runs;  // arguments and exit status
    std::function<void(const EarlyEndTest&)> check;              // after the last run
};

class EarlyEndTest : public InstallTest, public ::testing::WithParamInterface<EarlyEnd> {
  public:
    using InstallTest::Uid;
    using WholeRunTest::CallsOf;
    using WholeRunTest::RunLog;
};

void PrintTo(const EarlyEnd& e, std::ostream* os) { *os << e.name; }

const std::vector<std::string> kInstallAsDaemon = {"install", "-zelk.owner", "daemon"};
const std::string kAdminSite = "/etc/nginx/sites-enabled/admin.conf";

void FailFirstAptGet(const EarlyEndTest& t) {
    t.box().standins().AddRule({.program = "apt-get", .contains = "software-properties-common", .exit = 1});
}

// The stand-in for OpenJDK's package sends the installer SIGTERM and ends
// with the signal passed on to it.
void StopInOpenJDK(const EarlyEndTest& t) {
    t.box().WriteFile(kAdminSite, "server { listen 8081; }\n");
    t.box().standins().AddRule({.program = "apt-get", .contains = "openjdk", .run = R"(
        exec 2>/dev/null
        trap 'exit 1' TERM
        kill -TERM "$PPID"
        for i in $(seq 600); do sleep 0.1; done)"});
}

const EarlyEnd kEarlyEnds[] = {
    {"FailedAtTheFirstAptGetThenRemove",
     FailFirstAptGet,
     {{kInstallAsDaemon, 1}, {{"remove"}, 0}},
     [](const EarlyEndTest& t) {
         EXPECT_THAT(t.box().ReadFile("/etc/passwd"), HasSubstr("\ndaemon:x:1:1:"));
         EXPECT_THAT(t.CallsOf({"apt", "apt-get", "dpkg", "systemctl", "userdel"}), IsEmpty());
         EXPECT_THAT(LogEntries(t.RunLog()),
                     ::testing::Contains("WARNING Left as they are, as the install did not reach them: the owner "
                                         "account, the Zelk directories and environment lines, OpenJDK, NGINX, "
                                         "RabbitMQ and Erlang, the Zelk services"));
         EXPECT_FALSE(t.box().Exists("/var/lib/zelk-installer"));
     }},
    {"FailedAtTheFirstAptGetThenInstall",
     FailFirstAptGet,
     {{kInstallAsDaemon, 1}, {kInstallAsDaemon, 0}},
     [](const EarlyEndTest& t) { EXPECT_FALSE(t.box().Exists(ops::kInstallRecordFile)); }},
    {"StoppedInOpenJDKThenRemove",
     StopInOpenJDK,
     {{{"install"}, 143}, {{"remove"}, 0}},
     [](const EarlyEndTest& t) {
         for (const auto& argv : t.CallsOf({"apt", "apt-get", "dpkg", "yum"})) {
             const std::string call = fmt::format("{}", fmt::join(argv, " "));
             for (const char* left : {"nginx", "rabbitmq", "erlang", "socat"}) {
                 EXPECT_THAT(call, Not(HasSubstr(left)));
             }
         }
         EXPECT_THAT(t.CallsOf({"apt-get"}), ::testing::Contains(std::vector<std::string>{"apt-get", "autoremove", "-y",
                                                                                          "openjdk-8-jdk-headless"}));
         EXPECT_THAT(t.CallsOf({"systemctl"}), IsEmpty());
         EXPECT_EQ(t.box().ReadFile(kAdminSite), "server { listen 8081; }\n");
         EXPECT_EQ(t.Uid("zelk"), -1);
         EXPECT_FALSE(t.box().Exists(kSampleHome));
         EXPECT_FALSE(t.box().Exists("/var/lib/zelk-installer"));
     }},
    // A record that names the owner, with no owner record beside it (an
    // earlier release wrote the two in the other order): the account is not
    // known to be the installer's, and stays.
    {"OwnerBegunWithoutAnOwnerRecord",
     [](const EarlyEndTest& t) {
         t.box().WriteFile(ops::kInstallRecordFile,
                           "version=3.2.0\nhome=" + kSampleHome + "\ndata=" + kSampleData + "\nlog=" + kSampleLog +
                               "\nowner=daemon\nbegun=system,owner\n",
                           0600);
     },
     {{{"remove"}, 0}},
     [](const EarlyEndTest& t) {
         EXPECT_THAT(t.box().ReadFile("/etc/passwd"), HasSubstr("\ndaemon:x:1:1:"));
         EXPECT_THAT(LogEntries(t.RunLog()),
                     ::testing::Contains("WARNING The account daemon is kept: nothing records that the installer made "
                                         "it; 'userdel -f daemon' and 'groupdel daemon' would delete it"));
         EXPECT_FALSE(t.box().Exists("/var/lib/zelk-installer"));
     }},
    {"RecordWithoutItsHomeLine",
     [](const EarlyEndTest& t) {
         t.box().WriteFile(ops::kInstallRecordFile, "version=3.2.0\ndata=" + kSampleData + "\nowner=zelk\n", 0600);
     },
     {{{"install"}, 1}, {{"remove"}, 0}, {{"install"}, 0}},
     [](const EarlyEndTest& t) { EXPECT_FALSE(t.box().Exists(ops::kInstallRecordFile)); }},
};

TEST_P(EarlyEndTest, TheNextRunTakesOffWhatTheInstallBeganAndNothingElse) {
    const EarlyEnd& e = GetParam();
    Use(kUbuntu1804);
    e.cause(*this);
    for (std::size_t i = 0; i < e.runs.size(); ++i) {
        const auto& [args, status] = e.runs[i];
        RemoveRunLogs(box());
        MarkCalls();
        RunOutcome result = Run(args, {.env = {"ZELK_SKIP_EULA=yes"}});
        EXPECT_EQ(result.status, status) << fmt::format("{}", fmt::join(args, " ")) << "\n" << result.out;
        if (i == 0) box().WriteFile("/run/standin/rules.jsonl", "");
    }
    e.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Ends, EarlyEndTest, ::testing::ValuesIn(kEarlyEnds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk::test
