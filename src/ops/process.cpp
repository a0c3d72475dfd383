#include "ops/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "model/result.h"
#include "ops/fd_io.h"
#include "ops/logger.h"
#include "ops/mask.h"
#include "ops/os_error.h"
#include "ops/stop_request.h"
#include "ops/unique_fd.h"

extern char** environ;

namespace zelk::ops {

namespace {

std::string SignalDescription(int sig) {
    switch (sig) {
        case SIGABRT:
            return "aborted";
        case SIGALRM:
            return "alarm clock";
        case SIGBUS:
            return "bus error";
        case SIGFPE:
            return "floating point exception";
        case SIGHUP:
            return "hangup";
        case SIGILL:
            return "illegal instruction";
        case SIGINT:
            return "interrupt";
        case SIGKILL:
            return "killed";
        case SIGPIPE:
            return "broken pipe";
        case SIGQUIT:
            return "quit";
        case SIGSEGV:
            return "segmentation fault";
        case SIGTERM:
            return "terminated";
        case SIGTRAP:
            return "trace/breakpoint trap";
        case SIGUSR1:
            return "user defined signal 1";
        case SIGUSR2:
            return "user defined signal 2";
        case SIGXCPU:
            return "CPU time limit exceeded";
        case SIGXFSZ:
            return "file size limit exceeded";
        case SIGSYS:
            return "bad system call";
        default:
            return fmt::format("signal {}", sig);
    }
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// PATH lookup of a bare name in PATH's absolute directories; a name with a
// slash is used as it is.
bool LookPath(const std::string& name, std::string& found) {
    if (name.find('/') != std::string::npos) {
        found = name;
        return true;
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "";
    while (true) {
        std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        // An empty or relative entry would run a program from wherever the
        // installer happens to be (the package directory), as root.
        std::string candidate = dir + "/" + name;
        if (!name.empty() && dir.starts_with('/') && IsExecutableFile(candidate)) {
            found = candidate;
            return true;
        }
        if (colon == std::string_view::npos) return false;
        dirs.remove_prefix(colon + 1);
    }
}

std::vector<char*> CStrings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Waits for the program to end and reaps it: 0, or the errno of the failed
// wait. The stop request forgets the program while its zombie still holds
// the pid, and with it the number of its process group.
int WaitFor(pid_t pid, int& status) {
    siginfo_t info{};
    int err = 0;
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            err = errno;
            break;
        }
    }
    ProgramEnded();
    if (err != 0) return err;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

Runner* g_runner = nullptr;

bool NamesVariable(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// The value getenv would give: the first entry's.
std::optional<std::string> ValueOf(const std::vector<std::string>& env, std::string_view name) {
    for (const std::string& entry : env) {
        if (NamesVariable(entry, name)) return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

void Unset(std::vector<std::string>& env, std::string_view name) {
    std::erase_if(env, [&](const std::string& entry) { return NamesVariable(entry, name); });
}

void Set(std::vector<std::string>& env, std::string_view name, std::string_view value) {
    Unset(env, name);
    env.push_back(fmt::format("{}={}", name, value));
}

// A failed call that prepares a spawn: "<call>: <reason>".
Error CallError(std::string_view call, int err) { return Error(fmt::format("{}: {}", call, SystemReason(err))); }

// The file actions and attributes of one spawn, each destroyed with it once
// made.
class SpawnSetup {
  public:
    SpawnSetup() = default;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (actions_made_) posix_spawn_file_actions_destroy(&actions_);
        if (attributes_made_) posix_spawnattr_destroy(&attributes_);
    }

    // Standard input from /dev/null; standard output, and standard error
    // with kCombined, to output, the rest to /dev/null; command's working
    // directory; the signals and the session below. The first failed call
    // is the error, and nothing may start then: a program started without
    // its chdir, say, would run in the installer's directory.
    Error Build(const Command& command, Capture capture, int output) {
        if (Error err = BuildActions(command, capture, output); err.failed()) return err;
        return BuildAttributes();
    }

    const posix_spawn_file_actions_t* Actions() const { return &actions_; }
    const posix_spawnattr_t* Attributes() const { return &attributes_; }

  private:
    Error BuildActions(const Command& command, Capture capture, int output) {
        int err = posix_spawn_file_actions_init(&actions_);
        if (err != 0) return CallError("posix_spawn_file_actions_init", err);
        actions_made_ = true;
        err = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        if (err != 0) return CallError("posix_spawn_file_actions_addopen", err);
        if (Error failed = Redirect(1, capture != Capture::kNothing, output); failed.failed()) return failed;
        if (Error failed = Redirect(2, capture == Capture::kCombined, output); failed.failed()) return failed;
        if (command.dir.empty()) return Error();
        err = posix_spawn_file_actions_addchdir_np(&actions_, command.dir.c_str());
        return err != 0 ? PathError("chdir", command.dir, err) : Error();
    }

    // Descriptor fd of the program: output when captured, else /dev/null.
    Error Redirect(int fd, bool captured, int output) {
        if (captured) {
            const int err = posix_spawn_file_actions_adddup2(&actions_, output, fd);
            return err != 0 ? CallError("posix_spawn_file_actions_adddup2", err) : Error();
        }
        const int err = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_WRONLY, 0);
        return err != 0 ? CallError("posix_spawn_file_actions_addopen", err) : Error();
    }

    // The program starts as from a shell: every signal at its default (the
    // installer ignores SIGPIPE and SIGHUP, and an ignored signal stays
    // ignored across exec) and none blocked (the installer's threads block
    // SIGINT and SIGTERM).
    // It gets a session of its own, without a controlling terminal: a Ctrl-C
    // or a hang-up there reaches the installer alone, which stops the run in
    // order (ops/stop_request.h), and a program that opens /dev/tty fails
    // rather than stopping for input in a background group.
    Error BuildAttributes() {
        int err = posix_spawnattr_init(&attributes_);
        if (err != 0) return CallError("posix_spawnattr_init", err);
        attributes_made_ = true;
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        err = posix_spawnattr_setsigdefault(&attributes_, &all);
        if (err != 0) return CallError("posix_spawnattr_setsigdefault", err);
        err = posix_spawnattr_setsigmask(&attributes_, &none);
        if (err != 0) return CallError("posix_spawnattr_setsigmask", err);
        err =
            posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
        return err != 0 ? CallError("posix_spawnattr_setflags", err) : Error();
    }

    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool actions_made_ = false;
    bool attributes_made_ = false;
};

// Starts the program at path as setup says, with command's arguments and
// ChildEnvironment, unless the run is stopping: its pid, or why it did not
// start.
Result<pid_t> Spawn(const std::string& path, const Command& command, const SpawnSetup& setup) {
    std::vector<std::string> argv_strings = {command.program};
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    std::vector<std::string> inherited;
    for (char** e = environ; *e != nullptr; ++e) inherited.emplace_back(*e);
    std::vector<std::string> env_strings = ChildEnvironment(std::move(inherited), command.env);
    auto argv = CStrings(argv_strings);
    auto envp = CStrings(env_strings);

    pid_t pid = 0;
    int rc = 0;
    const bool started = StartUnlessStopped(command.program, [&] {
        rc = ::posix_spawn(&pid, path.c_str(), setup.Actions(), setup.Attributes(), argv.data(), envp.data());
        return rc == 0 ? pid : 0;
    });
    if (!started) return Error("not started: the run is stopping");
    if (rc != 0) return PathError("fork/exec", path, rc);
    return pid;
}

// Reads the program's output to its end when read_end holds the pipe, then
// waits for the program: the output and the error its end gives.
RunResult Reap(pid_t pid, const UniqueFd& read_end) {
    RunResult result;
    // A failed read ends the output; the exit status still counts.
    if (read_end) (void)ReadAll(read_end.get(), result.output);
    int status = 0;
    if (int err = WaitFor(pid, status)) {
        result.error = Error(fmt::format("wait: {}", SystemReason(err)));
    } else if (WIFSIGNALED(status)) {
        result.error = Error("signal: " + SignalDescription(WTERMSIG(status)));
    } else if (WEXITSTATUS(status) != 0) {
        result.error = Error(fmt::format("exit status {}", WEXITSTATUS(status)));
    }
    return result;
}

}  // namespace

std::vector<std::string> ChildEnvironment(std::vector<std::string> inherited, const std::vector<std::string>& extra) {
    std::vector<std::string> env = std::move(inherited);
    // The installer reads what programs say ("already exists", "does not
    // exist"), so they speak the C locale's messages; the character type
    // stays the administrator's, since the broker's tools need UTF-8. An
    // LC_ALL overrides every category, so its value is the character type
    // in effect and becomes LC_CTYPE.
    if (std::optional<std::string> all = ValueOf(env, "LC_ALL"); all && !all->empty()) Set(env, "LC_CTYPE", *all);
    Unset(env, "LC_ALL");
    Unset(env, "LANGUAGE");
    Set(env, "LC_MESSAGES", "C");
    for (const auto& entry : extra) {
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos) Unset(env, std::string_view(entry).substr(0, eq));
        env.push_back(entry);
    }
    return env;
}

RunResult SystemRunner::Run(const Command& command, Capture capture) {
    std::string path;
    if (!LookPath(command.program, path)) {
        return {"", Error(fmt::format("exec: \"{}\": executable file not found in $PATH", command.program))};
    }
    if (!command.dir.empty()) {
        struct stat st;
        int err = ::stat(command.dir.c_str(), &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? 0 : ENOTDIR);
        if (err != 0) return {"", PathError("chdir", command.dir, err)};
    }

    UniqueFd read_end, write_end;
    if (capture != Capture::kNothing) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return {"", Error(fmt::format("pipe: {}", SystemReason(errno)))};
        read_end.Reset(fds[0]);
        write_end.Reset(fds[1]);
    }

    SpawnSetup setup;
    if (Error err = setup.Build(command, capture, write_end.get()); err.failed()) return {"", std::move(err)};
    Result<pid_t> pid = Spawn(path, command, setup);
    if (!pid) return {"", pid.error()};
    write_end.Reset();
    return Reap(*pid, read_end);
}

Runner& CurrentRunner() {
    static SystemRunner system_runner;
    return g_runner != nullptr ? *g_runner : system_runner;
}

Runner* SetRunner(Runner* runner) {
    Runner* previous = g_runner;
    g_runner = runner;
    return previous;
}

RunResult Run(const Command& command, Capture capture) { return CurrentRunner().Run(command, capture); }

Error RunLogged(const Command& command, const LogPolicy& policy) {
    RunResult result = Run(command);
    const std::string output = Masked(std::move(result.output), policy.secret);
    if (!result.error.failed()) {
        if (policy.success) LogProgramOutput(*policy.success, output);
        return Error();
    }
    if (policy.failure) LogProgramOutput(*policy.failure, output);
    if (policy.failure_again) LogProgramOutput(*policy.failure_again, output);
    if (policy.error) standardLogger().Log(*policy.error, result.error.text());
    return result.error;
}

void LogProgramOutput(Level level, std::string output) {
    if (output.empty() && RequestedStop() != 0) return;
    standardLogger().Log(level, std::move(output));
}

std::string Getenv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? value : "";
}

Command CommandWithEnvAtDir(std::string program, std::vector<std::string> args, std::string dir,
                            std::vector<std::string> env) {
    return Command{std::move(program), std::move(args), std::move(dir), std::move(env)};
}

}  // namespace zelk::ops
