#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/error.h"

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

// Runs a command with combined output and returns its error. On failure the
// output goes to the log as one error-level entry, also when it is empty; a
// successful run logs nothing. A secret the command was given (a password
// among its arguments or environment entries) is masked in what is logged
// (ops/mask.h).
Error RunLoggingFailure(const Command& command, std::string_view secret = {});

// The same, but a successful run's output is logged too, at debug level:
// the rule of the package and archive steps.
Error RunLoggingOutput(const Command& command, std::string_view secret = {});

// The same, but a failure logs the output and then the error's text at
// warning level: the rule of the removal steps, which never end the run.
Error RunLoggingWarning(const Command& command);

// RunLoggingWarning, but a successful run's output is logged at debug level:
// the rule of the dependency removal steps.
Error RunLoggingWarningOrDebug(const Command& command);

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
