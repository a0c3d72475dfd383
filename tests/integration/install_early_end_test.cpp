// The real installer's install command in a sandbox, ending before or
// instead of an install: what is installed already, a refused agreement,
// one run at a time, and values the host cannot carry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/file_tree.h"
#include "support/install_fixture.h"
#include "support/installer_run.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/sandbox.h"

namespace zelk::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// --- Runs that end before or instead of an install ---

using HostSetup = std::function<void(const Sandbox&)>;

// An install that ends before it changes anything, on the Ubuntu host.
class UnchangedHostTest : public InstallTest {
  protected:
    // The host as setup leaves it, its files noted.
    void Prepare(const HostSetup& setup) {
        Use(kUbuntu1804);
        if (setup) setup(box());
        before_ = Snapshot(box());
    }

    static std::vector<std::string> Install(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"install"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Nothing but the host check ran, and the host is as it was.
    void ExpectUnchanged() const {
        EXPECT_EQ(Calls(), (Lines{"pkill --full /usr/bin/unattended-upgrade", "java -version"}));
        EXPECT_EQ(ChangedSince(before_), Lines{}) << "the host changed";
    }

  private:
    std::map<std::string, std::string> before_;
};

// A product of the given version where the sample installs.
HostSetup Installed(std::string version) {
    return [version](const Sandbox& sandbox) {
        sandbox.WriteFile("/etc/environment", kEnvironmentPath + kSampleProductLines);
        sandbox.WriteFile(kSampleHome + "/portal_vk/zelk.json", R"({"version": ")" + version + "\"}");
    };
}

struct End {
    const char* name;
    HostSetup setup;
    std::string input;  // answers on standard input; the prompts are never skipped here
    int status;
    std::string out;  // time stamps masked
    bool log;         // a run log file is left in the package directory
    // The input comes a second late through a pipe left non-blocking, as
    // automation or a terminal after another program may hand it over.
    bool late = false;
    std::vector<std::string> args = {};  // after "install"
};

void PrintTo(const End& end, std::ostream* os) { *os << end.name; }

const std::string kHomeTaken = "ERROR[time] Zelk installation directory '/opt/norvalis/zelk' already exists \n";

const End kEnds[] = {
    {"HomeWithoutAProduct", [](const Sandbox& s) { s.WriteFile(kSampleHome + "/left.txt", "left\n"); }, "", 1,
     kSampleBanner + kHomeTaken, true},
    {"SameVersionInstalled", Installed("3.2.0"), "", 0,
     kSampleBanner + SampleFoundBlock("3.2.0") + "Zelk version 3.2.0 is already installed. Nothing to do.\n\n", false},
    {"OtherVersionInstalled", Installed("3.1.0"), "", 0,
     kSampleBanner + SampleFoundBlock("3.1.0") +
         "Use './installer upgrade' to upgrade Zelk v3.1.0 to version 3.2.0.\n\n",
     false},
    // An installation elsewhere is the one found: its own places are shown.
    {"SameVersionInstalledInAnotherHome",
     Installed("3.2.0"),
     "",
     0,
     kSampleBanner + FoundBlock("3.2.0", "root", kSampleHome, kSampleData, kSampleLog) +
         "Zelk version 3.2.0 is already installed. Nothing to do.\n\n",
     false,
     false,
     {"-zelk.home", "/opt/norvalis/zelk2", "-zelk.data", "/data/norvalis2"}},
    {"AgreementRefused", nullptr, " N \n", 1, kSampleBanner + kAgreement + "Zelk installation canceled\n", false},
    {"AgreementRefusedLateOnANonBlockingInput", nullptr, "n", 1,
     kSampleBanner + kAgreement + "Zelk installation canceled\n", false, true},
};

// Runs the installer with answer arriving a second late on a non-blocking
// pipe as its standard input.
const char* const kLateAnswerScript =
    "{ sleep 1; echo \"$2\"; } | python3 -c '\n"
    "import os, sys\n"
    "os.set_blocking(0, False)\n"
    "os.execv(sys.argv[1], sys.argv[1:])' \"$1\" install";

class EndTest : public UnchangedHostTest, public ::testing::WithParamInterface<End> {};

// Each ends with its status and output, having run nothing but the host
// check and changed nothing on the host.
TEST_P(EndTest, ChangesNothing) {
    const End& end = GetParam();
    Prepare(end.setup);

    RunOutcome result = end.late ? RunScriptInPackage(box(), kLateAnswerScript, {end.input})
                                 : Run(Install(end.args), {.input = end.input});
    EXPECT_EQ(result.status, end.status);
    EXPECT_EQ(MaskLogTimes(result.out), end.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(RunLogs().size(), end.log ? 1u : 0u);
    ExpectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Ends, EndTest, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// Two installs started together. The first waits at its agreement prompt
// holding the run lock; the second ends at once, while -v and a command's
// -h still answer. The first is then killed, which lets the lock go: a
// third run gets as far as its prompt and is refused there. The host is as
// it was.
// The start of a script that races an install: the install, its pid in
// $first, waits at its agreement prompt holding the run lock, reading its
// answers from descriptor 3; its console goes to /run/race/first.
const std::string kFirstInstallAtItsPrompt = R"(
        mkdir -p /run/race && cd /run/race || exit 2
        mkfifo answers && exec 3<>answers || exit 2
        cd /root/pkg || exit 2
        "$1" install <&3 >/run/race/first 2>&1 3<&- &
        first=$!
        until grep -q 'Enter \[Y/n\]: ' /run/race/first; do
            kill -0 "$first" 2>/dev/null || exit 3
            sleep 0.1
        done
)";

TEST_F(InstallTest, OneRunAtATime) {
    Use(kUbuntu1804);
    const std::map<std::string, std::string> before = Snapshot(box());
    const std::string script = kFirstInstallAtItsPrompt + R"(
        "$1" install </dev/null >/run/race/second 2>&1 3<&-
        echo "second $?"
        "$1" -v </dev/null >/run/race/version 2>&1 3<&-
        echo "version $?"
        "$1" install -h </dev/null >/dev/null 2>&1 3<&-
        echo "help $?"
        kill -KILL "$first"
        wait "$first"
        echo "first $?"
        echo n | "$1" install >/run/race/third 2>&1 3<&-
        echo "third $?"
    )";
    RunOutcome result = RunScriptInPackage(box(), script);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "second 1\nversion 0\nhelp 2\nfirst 137\nthird 1\n");
    EXPECT_EQ(box().ReadFile("/run/race/first"), kSampleBanner + kAgreement);
    EXPECT_EQ(MaskLogTimes(box().ReadFile("/run/race/second")),
              kSampleBanner + "ERROR[time] Another Zelk installer run is in progress; try again when it has ended \n");
    EXPECT_EQ(box().ReadFile("/run/race/version"), kSampleBanner);
    EXPECT_EQ(box().ReadFile("/run/race/third"), kSampleBanner + kAgreement + "Zelk installation canceled\n");

    // The host checks of each run with a command (-h's too), and nothing after them.
    Lines checks;
    for (int run = 0; run < 4; ++run) {
        checks.insert(checks.end(), {"pkill --full /usr/bin/unattended-upgrade", "java -version"});
    }
    EXPECT_EQ(Calls(), checks);
    EXPECT_THAT(RunLogs(), IsEmpty());
    EXPECT_EQ(Changed(before, Snapshot(box())), Lines{}) << "the host changed";
}

// A remove next to an install. One started while the install holds the lock
// is refused. One started before the install took the lock, and held up
// between its host checks and its lock (its java waits for a word), goes on
// once the install has ended: it reads the installed state under the lock,
// finds the new installation and removes it, rather than acting on a host
// where it found nothing.
TEST_F(InstallTest, ARemoveBesideAnInstallReadsTheInstallationUnderTheLock) {
    Use(kUbuntu1804);
    const std::string script = kFirstInstallAtItsPrompt + R"(
        mkdir /run/race/bin && mkfifo /run/race/resume || exit 2
        printf '#!/bin/sh\ntouch /run/race/paused\nread word </run/race/resume\nexec /run/standin/bin/java "$@"\n' \
            >/run/race/bin/java && chmod 755 /run/race/bin/java || exit 2
        "$1" remove </dev/null >/run/race/refused 2>&1 3<&-
        echo "refused $?"
        PATH=/run/race/bin:$PATH "$1" remove </dev/null >/run/race/remove 2>&1 3<&- &
        remove=$!
        until [ -e /run/race/paused ]; do
            kill -0 "$remove" 2>/dev/null || exit 4
            sleep 0.1
        done
        printf 'y\nn\n' >&3
        wait "$first"
        echo "install $?"
        test -d /opt/norvalis/zelk && echo "installed"
        echo go >/run/race/resume
        wait "$remove"
        echo "remove $?"
    )";
    RunOutcome result = RunScriptInPackage(box(), script);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "refused 1\ninstall 0\ninstalled\nremove 0\n");
    EXPECT_EQ(MaskLogTimes(box().ReadFile("/run/race/refused")),
              kSampleBanner + "ERROR[time] Another Zelk installer run is in progress; try again when it has ended \n");
    const std::string removed = StripSpinner(box().ReadFile("/run/race/remove"));
    EXPECT_THAT(removed, HasSubstr("Found Zelk 3.2.0\n"));
    EXPECT_THAT(removed, Not(HasSubstr("Unable to find installed Zelk")));
    EXPECT_FALSE(box().Exists(kSampleHome));
    EXPECT_EQ(box().ReadFile("/etc/environment"), kEnvironmentPath);
}

// --- Values the host cannot carry: refused before anything changes ---

struct Refusal {
    const char* name;
    std::vector<std::string> args;  // of the install command
    std::string error;              // the one error line's message
    HostSetup setup = nullptr;      // what the host holds beforehand
};

void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }

// Runs a command inside the sandbox before the case.
HostSetup Running(std::vector<std::string> argv) {
    return [argv](const Sandbox& sandbox) { InSandbox(sandbox, argv); };
}

const std::string kOthersCanWrite = ", which a user other than root can write";

// What the host holds decides these: where the directories lead and who
// can write on the way. The rules that a value's text alone shows are the
// value checks' unit cases (tests/unit/value_checks_test.cpp), and what
// zelk.yaml's text gives is the configuration's (tests/unit/config_test.cpp).
const Refusal kRefusals[] = {
    {"LinkIntoASystemDirectory",
     {"-zelk.data", "/opt/x/lib"},
     "Invalid value \"/opt/x/lib\" for -zelk.data (resolves to \"/var/lib\"): a system directory",
     Running({"sh", "-c", "mkdir -p /opt && ln -s /var /opt/x"})},
    {"DataDirectoryIsALinkToEtc",
     {},
     "Invalid value \"/data/norvalis\" for -zelk.data (resolves to \"/etc\"): a system directory",
     Running({"sh", "-c", "mkdir /data && ln -s /etc /data/norvalis"})},
    {"LogThroughTmp",
     {"-zelk.log", "/tmp/norvalis/log"},
     "Invalid value \"/tmp/norvalis/log\" for -zelk.log: below /tmp" + kOthersCanWrite},
    {"HomeInADirectoryOfAUser",
     {},
     "Invalid value \"/opt/norvalis/zelk\" for -zelk.home: below /opt/norvalis" + kOthersCanWrite,
     Running({"install", "-d", "-o", "1000", "-g", "1000", "/opt/norvalis"})},
    {"DataInADirectoryOfAGroup",
     {"-zelk.data", "/srv/shared/zelk"},
     "Invalid value \"/srv/shared/zelk\" for -zelk.data: below /srv/shared" + kOthersCanWrite,
     Running({"install", "-d", "-m", "0775", "-g", "1000", "/srv/shared"})},
    // Only the link puts the data inside the home, where a plain remove
    // would delete it.
    {"DataInsideTheHomeThroughALink",
     {"-zelk.data", "/srv/zdata"},
     "Invalid value \"/srv/zdata\" for -zelk.data (resolves to \"/opt/norvalis/zelk/data\"): inside the "
     "installation directory /opt/norvalis/zelk",
     Running({"sh", "-c", "mkdir -p /srv && ln -s /opt/norvalis/zelk/data /srv/zdata"})},
    // Once the data directory is the product user's, so would be the names
    // of the home and the log directory that root acts on later.
    {"HomeAndLogInsideTheData",
     {"-zelk.data", "/srv/zd", "-zelk.home", "/srv/zd/home", "-zelk.log", "/srv/zd/logs"},
     "Invalid value \"/srv/zd/home\" for -zelk.home: inside the data directory /srv/zd"},
    {"LogInsideTheDataThroughALink",
     {"-zelk.log", "/srv/zlog"},
     "Invalid value \"/srv/zlog\" for -zelk.log (resolves to \"/data/norvalis/log\"): inside the data "
     "directory /data/norvalis",
     Running({"sh", "-c", "mkdir -p /srv && ln -s /data/norvalis/log /srv/zlog"})},
    // Only the groups the distributions give their system directories
    // count as root's own.
    {"DataInAGroupWritableOpt",
     {"-zelk.home", "/srv/zelk", "-zelk.data", "/opt/zd"},
     "Invalid value \"/opt/zd\" for -zelk.data: below /opt" + kOthersCanWrite,
     Running({"sh", "-c", "chgrp users /opt && chmod 2775 /opt"})},
    // The install would have to open root's own directories to every user.
    {"HomeInRootsHome",
     {"-zelk.home", "/root/zelk"},
     "Invalid value \"/root/zelk\" for -zelk.home: below /root (mode 0700), which other users may not search, "
     "so the product's services could not reach it"},
    {"LogBelowAClosedDirectory",
     {"-zelk.log", "/etc/ssl/private/zelk/log"},
     "Invalid value \"/etc/ssl/private/zelk/log\" for -zelk.log: below /etc/ssl/private (mode 0710), which other "
     "users may not search, so the product's services could not reach it"},
    {"RootsAccountUnderAnotherName",
     {"-zelk.owner", "toor"},
     "Invalid value \"toor\" for -zelk.owner: an account of uid 0, so the services would run as root",
     Running({"useradd", "-o", "-u", "0", "-g", "0", "-M", "-s", "/bin/sh", "toor"})},
};

class RefusalTest : public UnchangedHostTest, public ::testing::WithParamInterface<Refusal> {};

// Each is refused with its message and status 1 once the run log is open,
// before the first prompt: nothing but the host check has run and the host
// is as it was.
TEST_P(RefusalTest, EndsTheRunBeforeAnythingChanges) {
    const Refusal& refusal = GetParam();
    Prepare(refusal.setup);

    RunOutcome result = Run(Install(refusal.args), {.input = "y\nn\n"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(MaskLogTimes(result.out), kSampleBanner + "ERROR[time] " + refusal.error + " \n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(LogEntries(RunLog()), Lines{"ERROR " + refusal.error});
    ExpectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Values, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk::test
