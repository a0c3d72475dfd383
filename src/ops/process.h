#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/error.h"
#include "ops/logger.h"

namespace zelk::ops {

// A prepared, not yet started run of a system program. No shell is involved:
// each argument reaches the program as one argument, unchanged.
struct Command {
    std::string program;            // a bare name looked up in PATH, or a path
    std::vector<std::string> args;  // without the program name
    std::string dir;                // working directory; "" keeps the installer's
    std::vector<std::string> env;   // extra NAME=VALUE entries; each replaces an inherited one
};

// What a run keeps of the program's output. Combined is the common way:
// standard output and standard error in the order written.
enum class Capture { kCombined, kStdout, kNothing };

struct [[nodiscard]] RunResult {
    std::string output;
    // Empty on exit status 0; else "exit status N", "signal: <name>", the
    // reason the program could not be started, or "not started: the run is
    // stopping".
    Error error;
};

// Starts programs. The system one is used unless a test puts another in place.
class Runner {
  public:
    virtual ~Runner() = default;
    virtual RunResult Run(const Command& command, Capture capture) = 0;
};

// Runs programs for real: standard input from /dev/null, every signal at its
// default and none blocked, the environment of ChildEnvironment, in a session
// of their own; waits with no time limit. Once the run is asked to stop
// (ops/stop_request.h) no program starts, and the running one's process
// group gets the stop signal.
class SystemRunner final : public Runner {
  public:
    RunResult Run(const Command& command, Capture capture) override;
};

// The runner every operation goes through.
Runner& CurrentRunner();
// Puts runner in place (nullptr: the system runner) and returns the previous one.
Runner* SetRunner(Runner* runner);

// Runs a command through the current runner.
RunResult Run(const Command& command, Capture capture = Capture::kCombined);

// How a run's output reaches the log. Each level given is one entry of the
// whole output (LogProgramOutput); a level left out logs nothing.
struct LogPolicy {
    std::optional<Level> success;                  // the output after a successful run
    std::optional<Level> failure = Level::kError;  // the output after a failed run
    std::optional<Level> failure_again;            // the output once more after a failed run
    std::optional<Level> error;                    // then a failure's error text
    // A secret the command was given (a password among its arguments or
    // environment entries), masked in what is logged (ops/mask.h).
    std::string_view secret;
};

// The package and archive steps: the output at debug level after a
// success, at error level after a failure.
inline constexpr LogPolicy kDebugOnSuccess{.success = Level::kDebug};
// The removal steps, which never end the run: a failure's output and then
// its error text at warning level; a success logs nothing.
inline constexpr LogPolicy kWarnOnFailure{.failure = Level::kWarning, .error = Level::kWarning};

// Runs a command with combined output, logs as policy says and returns its
// error. The default logs a failure's output at error level alone.
Error RunLogged(const Command& command, const LogPolicy& policy = {});

// Logs a program's output at level, as one entry also when it is empty;
// once a stop is requested an empty one is left out: the program the stop
// ended, or kept from starting, has said nothing, and an empty error line
// would read as a failure of its own.
void LogProgramOutput(Level level, std::string output);

// The environment a program starts with: the inherited entries, but with
// LC_MESSAGES=C, no LANGUAGE, and an LC_ALL moved to LC_CTYPE (its value
// was the character type in effect), so that its messages are the C
// locale's and its encoding the administrator's; then the extra NAME=VALUE
// entries, each replacing an entry of its name.
std::vector<std::string> ChildEnvironment(std::vector<std::string> inherited, const std::vector<std::string>& extra);

// The value of a variable of the installer's environment, "" when unset.
std::string Getenv(const std::string& name);

// A command with a working directory and extra environment entries,
// returned unstarted; the arguments come in the order of Command's fields.
Command CommandWithEnvAtDir(std::string program, std::vector<std::string> args, std::string dir,
                            std::vector<std::string> env);

}  // namespace zelk::ops
