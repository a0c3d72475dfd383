// The real runner against real programs of the host; nothing here changes
// the host, so these run outside the sandbox.
#include "ops/process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ops/line_reader.h"
#include "ops/stop_request.h"
#include "support/hang_guard.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/spawn.h"
#include "support/temp_dir.h"
#include "support/work_dir.h"

// This binary links with the spawn's chdir action wrapped
// (tests/CMakeLists.txt), so that a case can make it fail as it fails when
// memory runs out.
int g_addchdir_error = 0;

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): the names the linker's --wrap gives.
extern "C" int __real_posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t* actions, const char* dir);
extern "C" int __wrap_posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t* actions, const char* dir) {
    return g_addchdir_error != 0 ? g_addchdir_error : __real_posix_spawn_file_actions_addchdir_np(actions, dir);
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

namespace zelk::ops {
namespace {

namespace fs = std::filesystem;

RunResult Sh(const std::string& script, Capture capture = Capture::kCombined, std::vector<std::string> env = {},
             std::string dir = "") {
    return SystemRunner().Run({"sh", {"-c", script}, std::move(dir), std::move(env)}, capture);
}

TEST(SystemRunner, ExitStatusAndSignalTexts) {
    const struct {
        std::string script;
        std::string output;
        std::string error;  // "" = success
    } cases[] = {
        {"echo ok", "ok\n", ""},
        {"echo failing; exit 1", "failing\n", "exit status 1"},
        {"exit 255", "", "exit status 255"},
        {"kill -KILL $$", "", "signal: killed"},
        {"kill -TERM $$", "", "signal: terminated"},
        {"kill -SEGV $$", "", "signal: segmentation fault"},
    };
    for (const auto& c : cases) {
        RunResult r = Sh(c.script);
        EXPECT_EQ(r.output, c.output) << c.script;
        EXPECT_EQ(r.error.failed(), !c.error.empty()) << c.script;
        EXPECT_EQ(r.error.text(), c.error) << c.script;
    }
}

TEST(SystemRunner, MissingProgramIsNotFoundInPath) {
    RunResult r = SystemRunner().Run({"zelk-no-such-program", {"x"}}, Capture::kCombined);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error.text(), "exec: \"zelk-no-such-program\": executable file not found in $PATH");
}

// A working directory that cannot be entered ends the run with the chdir's
// error, and the program runs nowhere, least of all in the installer's own.
TEST(SystemRunner, AWorkingDirectoryThatCannotBeEnteredEndsTheRunUnstarted) {
    test::ScopedWorkDir work;
    const std::string file = work.path() / "file";
    const std::string dir = work.path() / "dir";
    test::Spit(file, "");
    fs::create_directory(dir);
    const struct {
        std::string dir;
        int addchdir_error;  // 0: the real action
        std::string error;
    } cases[] = {
        {"/nonexistent/zelk", 0, "chdir /nonexistent/zelk: no such file or directory"},
        {file, 0, "chdir " + file + ": not a directory"},
        {dir, ENOMEM, "chdir " + dir + ": cannot allocate memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        g_addchdir_error = c.addchdir_error;
        RunResult r = Sh("touch ran", Capture::kCombined, {}, c.dir);
        g_addchdir_error = 0;
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.error.text(), c.error);
        EXPECT_FALSE(fs::exists(work.path() / "ran"));
        EXPECT_FALSE(fs::exists(work.path() / "dir/ran"));
    }
    // The same directory, entered.
    RunResult r = Sh("touch ran", Capture::kCombined, {}, dir);
    EXPECT_FALSE(r.error.failed()) << r.output;
    EXPECT_TRUE(fs::exists(work.path() / "dir/ran"));
}

TEST(SystemRunner, OutputKeepsTheOrderWrittenAcrossBothStreams) {
    RunResult r = Sh("echo one; echo two >&2; echo three; echo four >&2");
    EXPECT_FALSE(r.error.failed());
    EXPECT_EQ(r.output, "one\ntwo\nthree\nfour\n");
}

TEST(SystemRunner, CaptureStdoutAloneOrNothing) {
    EXPECT_EQ(Sh("echo out; echo err >&2", Capture::kStdout).output, "out\n");
    RunResult r = Sh("echo out; echo err >&2; exit 3", Capture::kNothing);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error.text(), "exit status 3");
}

TEST(SystemRunner, LargeOutputDoesNotDeadlock) {
    RunResult r = Sh("head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2");
    EXPECT_FALSE(r.error.failed()) << r.error.text();
    EXPECT_EQ(r.output.size(), 6000000u);
}

TEST(SystemRunner, StandardInputIsTheNullDevice) {
    RunResult r = SystemRunner().Run({"cat", {}}, Capture::kCombined);
    EXPECT_FALSE(r.error.failed());
    EXPECT_EQ(r.output, "");
}

TEST(SystemRunner, ExtraEnvironmentReplacesInheritedEntries) {
    ::setenv("ZELK_TEST_VAR", "inherited", 1);
    ::setenv("ZELK_TEST_KEPT", "kept", 1);
    RunResult r = Sh("echo \"$ZELK_TEST_VAR $ZELK_TEST_KEPT $ZELK_TEST_NEW\"; env | grep -c '^ZELK_TEST_VAR='",
                     Capture::kCombined, {"ZELK_TEST_VAR=extra", "ZELK_TEST_NEW=new value"});
    EXPECT_EQ(r.output, "extra kept new value\n1\n");
}

TEST(SystemRunner, ExtraEntryWithoutValueLeavesTheInheritedOnesAlone) {
    ::setenv("ZELK_TEST_KEPT", "kept", 1);
    RunResult r = Sh("echo \"$ZELK_TEST_KEPT\"", Capture::kCombined, {"ZELK_TEST_BARE"});
    EXPECT_EQ(r.output, "kept\n");
}

// The signals of 1 to 31 that a program's own status shows ignored, or
// blocked, as a mask. Above them are the real-time ones, two of which
// glibc's posix_spawn leaves ignored for the new program's libc to take over.
std::uint64_t StandardSignals(const std::string& status, const std::string& field) {
    const std::size_t at = status.find(field + ":\t");
    if (at == std::string::npos) return ~std::uint64_t{0};
    return std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16) & 0x7fffffffu;
}

// The installer ignores SIGPIPE, and a signal blocked or ignored at exec
// stays so in the program: the programs it runs would inherit both.
TEST(SystemRunner, ProgramsStartWithEverySignalAtItsDefaultAndNoneBlocked) {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    sigset_t blocked;
    sigset_t previous_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);

    RunResult r = SystemRunner().Run({"grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}}, Capture::kCombined);

    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_FALSE(r.error.failed()) << r.output;
    EXPECT_EQ(StandardSignals(r.output, "SigBlk"), 0u) << r.output;
    EXPECT_EQ(StandardSignals(r.output, "SigIgn"), 0u) << r.output;
}

// Programs speak the C locale's messages, which the installer reads, in the
// character encoding of the administrator's locale.
TEST(ChildEnvironment, MessagesOfTheCLocaleInTheAdministratorsEncoding) {
    using Env = std::vector<std::string>;
    const struct {
        const char* name;
        Env inherited;
        Env extra;
        Env want;  // in any order
    } cases[] = {
        {"LANG alone",
         {"PATH=/usr/bin", "LANG=de_DE.UTF-8"},
         {},
         {"PATH=/usr/bin", "LANG=de_DE.UTF-8", "LC_MESSAGES=C"}},
        {"LC_ALL overrides LC_CTYPE, so it becomes LC_CTYPE",
         {"LANG=en_US.UTF-8", "LC_ALL=de_DE.UTF-8", "LC_CTYPE=fr_FR.ISO-8859-1"},
         {},
         {"LANG=en_US.UTF-8", "LC_CTYPE=de_DE.UTF-8", "LC_MESSAGES=C"}},
        {"an empty LC_ALL overrides nothing",
         {"LC_ALL=", "LC_CTYPE=fr_FR.UTF-8"},
         {},
         {"LC_CTYPE=fr_FR.UTF-8", "LC_MESSAGES=C"}},
        {"LANGUAGE and LC_MESSAGES of the administrator go",
         {"LANG=de_DE.UTF-8", "LANGUAGE=de:en", "LC_MESSAGES=de_DE.UTF-8"},
         {},
         {"LANG=de_DE.UTF-8", "LC_MESSAGES=C"}},
        {"names that only begin the same stay",
         {"LC_ALLX=1", "LANGUAGES=2"},
         {},
         {"LC_ALLX=1", "LANGUAGES=2", "LC_MESSAGES=C"}},
        {"extra entries still win",
         {"LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8"},
         {"LC_MESSAGES=de_DE.UTF-8", "LC_ALL=C.UTF-8", "RABBITMQ_NODENAME=rabbit"},
         {"LANG=de_DE.UTF-8", "LC_CTYPE=de_DE.UTF-8", "LC_MESSAGES=de_DE.UTF-8", "LC_ALL=C.UTF-8",
          "RABBITMQ_NODENAME=rabbit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env got = ChildEnvironment(c.inherited, c.extra);
        Env want = c.want;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

TEST(SystemRunner, ArgumentsReachTheProgramUnchanged) {
    RunResult r = SystemRunner().Run({"printf", {"[%s]", "a b", "$HOME", "*", "'q'\n"}}, Capture::kCombined);
    EXPECT_EQ(r.output, "[a b][$HOME][*]['q'\n]");
}

TEST(SystemRunner, WorkingDirectoryAndRelativeProgram) {
    test::TempDir tmp;
    const fs::path& dir = tmp.path();
    test::Spit(dir / "bin/tool", "#!/bin/sh\necho \"$0 in $(pwd)\"\n", 0755);
    RunResult r = SystemRunner().Run({"bin/tool", {}, dir.string()}, Capture::kCombined);
    EXPECT_EQ(r.output, "bin/tool in " + dir.string() + "\n");

    // A bare name is found through PATH, first match first.
    std::string old_path = ::getenv("PATH");
    ::setenv("PATH", ("/nonexistent:" + (dir / "bin").string() + ":" + old_path).c_str(), 1);
    r = SystemRunner().Run({"tool", {}}, Capture::kCombined);
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(r.output, (dir / "bin/tool").string() + " in " + fs::current_path().string() + "\n");
}

// The installer runs as root from the package directory: an empty or
// relative PATH entry must not make a file there answer for a bare name.
TEST(SystemRunner, BareNamesComeOnlyFromAbsolutePathDirectories) {
    test::ScopedWorkDir work;
    test::Spit(work.path() / "tool", "#!/bin/sh\necho from the working directory\n", 0755);
    test::Spit(work.path() / "bin/tool", "#!/bin/sh\necho from bin\n", 0755);
    const std::string old_path = ::getenv("PATH");
    const std::optional<std::string> paths[] = {"", ":", ".", "bin", "/nonexistent::/usr/bin", "bin:.", std::nullopt};
    for (const auto& path : paths) {
        if (path) {
            ::setenv("PATH", path->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        RunResult r = SystemRunner().Run({"tool", {}}, Capture::kCombined);
        ::setenv("PATH", old_path.c_str(), 1);
        EXPECT_EQ(r.output, "") << path.value_or("<unset>");
        EXPECT_EQ(r.error.text(), "exec: \"tool\": executable file not found in $PATH") << path.value_or("<unset>");
    }
    ::setenv("PATH", ":/usr/bin", 1);
    RunResult r = SystemRunner().Run({"sh", {"-c", "echo found"}}, Capture::kCombined);
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(r.output, "found\n");
}

// A Ctrl-C at the terminal, or its hang-up, reaches the installer alone: a
// program leads a session and a process group of its own.
TEST(SystemRunner, ProgramsRunInASessionOfTheirOwn) {
    // /proc/PID/stat: pid, (name), state, ppid, process group, session.
    RunResult r = Sh("echo $$; cut -d' ' -f5,6 /proc/$$/stat");
    ASSERT_FALSE(r.error.failed()) << r.output;
    const std::string pid = r.output.substr(0, r.output.find('\n'));
    EXPECT_EQ(r.output, pid + "\n" + pid + " " + pid + "\n");
    EXPECT_NE(pid, std::to_string(::getsid(0)));
}

class StopRequestTest : public ::testing::Test {
  protected:
    void TearDown() override { ForgetStopRequest(); }
};

// The program that runs when a stop comes, and the programs it started,
// get its signal, and the run waits for them, saying so: its result is
// what the program made of it. The member of the group notes that it runs; the stop
// comes then, as from the signal thread. A member the signal missed would
// hold the output for a minute.
TEST_F(StopRequestTest, TheRunningProgramsGroupGetsTheSignalAndIsWaitedFor) {
    test::HangGuard guard;
    const struct {
        int signal;
        const char* output;
        const char* error;
        const char* said;
    } cases[] = {
        {SIGINT, "member INT\nleader INT\n", "exit status 3", "warning: Stopping on SIGINT: waiting for sh to end"},
        {SIGTERM, "member TERM\nleader TERM\n", "exit status 4",
         "warning: Stopping on SIGTERM: waiting for sh to end"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        test::LogCapture log;
        test::TempDir tmp;
        const std::string started = tmp / "started";
        std::thread stopper([&] {
            while (!fs::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            RequestStop(c.signal);
        });
        // The shell's notes of a sleep that the signal ended go to /dev/null.
        RunResult r =
            Sh("trap 'echo leader INT' INT; trap 'echo leader TERM' TERM; "
               "(trap 'echo member INT; exit 3' INT; trap 'echo member TERM; exit 4' TERM; touch " +
               started + "; for i in $(seq 600); do sleep 0.1; done; echo missed) 2>/dev/null; exit $?");
        stopper.join();
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.error.text(), c.error);
        EXPECT_EQ(RequestedStop(), c.signal);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.said});
        ForgetStopRequest();
    }
}

TEST_F(StopRequestTest, NoProgramStartsOnceAStopIsRequested) {
    test::TempDir tmp;
    test::LogCapture log;
    // No program runs: nothing to wait for, nothing said.
    RequestStop(SIGTERM);
    EXPECT_TRUE(log.lines().empty());
    RunResult r = Sh("touch " + tmp / "ran");
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error.text(), "not started: the run is stopping");
    EXPECT_FALSE(fs::exists(tmp / "ran"));
    // A second signal is passed on, but the first one is the request.
    RequestStop(SIGINT);
    EXPECT_EQ(RequestedStop(), SIGTERM);
}

// A real SIGTERM reaches the signal thread, which makes the request and
// wakes a wait for input; the process goes on.
TEST_F(StopRequestTest, ASignalBecomesARequestThatWakesAWait) {
    test::HangGuard guard;
    CatchStopSignals();
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    LineReader reader(input[0], 0, StopWakeFd());
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    std::string line;
    EXPECT_EQ(reader.Next(line), LineReader::Status::kWoken);
    EXPECT_EQ(RequestedStop(), SIGTERM);
    ::close(input[0]);
    ::close(input[1]);
}

TEST(SystemRunner, CommandWithEnvAtDirIsPreparedNotStarted) {
    Command c = CommandWithEnvAtDir("bin/launcher_vk", {"-c", "installer.json"}, "/opt/x", {"JAVA_OPTS=-Dx=y"});
    EXPECT_EQ(c.program, "bin/launcher_vk");
    EXPECT_EQ(c.dir, "/opt/x");
    EXPECT_EQ(c.env, std::vector<std::string>{"JAVA_OPTS=-Dx=y"});
    EXPECT_EQ(c.args, (std::vector<std::string>{"-c", "installer.json"}));
}

// The logging policies in use over one successful and one failed run each;
// a secret the command was given is masked in what is logged.
TEST(RunLogged, OutputAndErrorAtEachPolicysLevels) {
    using Lines = std::vector<std::string>;
    const struct {
        const char* name;
        LogPolicy policy;
        Lines success;
        Lines failure;
    } cases[] = {
        {"Failure", {}, {}, {"error: out\n"}},
        {"Failure, secret masked", {.secret = "ou"}, {}, {"error: ********t\n"}},
        {"Debug on success", kDebugOnSuccess, {"debug: out\n"}, {"error: out\n"}},
        {"Debug on success, secret masked",
         {.success = Level::kDebug, .secret = "ou"},
         {"debug: ********t\n"},
         {"error: ********t\n"}},
        {"Warn on failure", kWarnOnFailure, {}, {"warning: out\n", "warning: exit status 3"}},
        {"Debug, or warn on failure",
         {.success = Level::kDebug, .failure = Level::kWarning, .error = Level::kWarning},
         {"debug: out\n"},
         {"warning: out\n", "warning: exit status 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingRunner runner;
        runner.SetReply([](const Command&) { return RunResult{"out\n", Error()}; });
        test::LogCapture log;
        EXPECT_FALSE(RunLogged({"true", {}}, c.policy).failed());
        EXPECT_EQ(log.lines(), c.success);
        log.Clear();
        runner.SetReply([](const Command&) { return RunResult{"out\n", Error("exit status 3")}; });
        EXPECT_EQ(RunLogged({"false", {}}, c.policy).text(), "exit status 3");
        EXPECT_EQ(log.lines(), c.failure);
    }
}

}  // namespace
}  // namespace zelk::ops
