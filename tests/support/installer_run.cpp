/*
 * Starts the installer, or a shell script that calls it, in the sandbox with one shared set-up.
 * Every run first has its host checks answered, gets the package directory as its working
 * directory and its own network, and is wrapped by KilledAfter with a 600-second bound.
 * UpgradeActingAtPrompt uses RunScriptInPackage to pause an upgrade at its licence prompt.
 * CallLine renders recorded calls in the "program args (in DIR)" form that ExpectedCalls builds.
 */
#include "support/installer_run.h"

#include "support/hang_guard.h"
#include "support/host_answers.h"
#include "support/package.h"

namespace zelk::test {

namespace {

// Far above a whole install or upgrade on a loaded machine.
constexpr unsigned kRunBound = 600;

// Overrides cwd and net whatever the caller set. Answers are registered before each run, and a
// rule the case gave first still wins.
RunOutcome RunInPackage(const Sandbox& sandbox, const std::vector<std::string>& argv, RunOptions options,
                        std::string_view package_dir) {
    AnswerHostChecks(sandbox.standins());
    options.cwd = package_dir;
    options.net = true;
    return sandbox.Run(KilledAfter(kRunBound, argv), options);
}

}  // namespace

RunOutcome RunInstallerInPackage(const Sandbox& sandbox, const std::vector<std::string>& args, RunOptions options,
                                 std::string_view package_dir) {
    std::vector<std::string> argv = {InstallerPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunInPackage(sandbox, argv, std::move(options), package_dir);
}

RunOutcome RunScriptInPackage(const Sandbox& sandbox, std::string_view script, const std::vector<std::string>& args,
                              RunOptions options) {
    // After -c, the argument "sh" becomes $0, so the installer path is $1 and args start at $2.
    std::vector<std::string> argv = {"sh", "-c", std::string(script), "sh", InstallerPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunInPackage(sandbox, argv, std::move(options), kSamplePackageDir);
}

// Script exit codes: 2 when the fifo cannot be made, 5 when ulimit fails, 3 when the upgrade ends
// before prompting, 4 when the command fails; otherwise the upgrade's own status.
RunOutcome UpgradeActingAtPrompt(const Sandbox& sandbox, const std::string& at_prompt, int open_files,
                                 std::vector<std::string> tmpfs) {
    // A run that blocks is killed far above any wait.
    const char* const script = R"(
        mkfifo /run/answers && exec 3<>/run/answers || exit 2
        if [ "$3" -gt 0 ]; then ulimit -n "$3" || exit 5; fi
        "$1" upgrade <&3 >/run/upgrade.out 2>&1 3<&- &
        run=$!
        if [ -n "$2" ]; then
            until grep -q 'Enter \[Y/n\]: ' /run/upgrade.out; do
                kill -0 "$run" 2>/dev/null || exit 3
                sleep 0.1
            done
            sh -c "$2" || exit 4
        fi
        echo y >&3
        wait "$run"
    )";
    // With at_prompt empty the prompts are skipped, since the script writes y without waiting;
    // otherwise the prompt stays, so the grep loop has something to find.
    const std::string skip = at_prompt.empty() ? "yes" : "no";
    return RunScriptInPackage(sandbox, script, {at_prompt, std::to_string(open_files)},
                              {.env = {"ZELK_SKIP_EULA=" + skip}, .tmpfs = std::move(tmpfs)});
}

std::string CallLine(const StandInCall& call) {
    std::string line = call.program;
    for (const std::string& arg : call.argv) line += " " + arg;
    // Calls made in the package directory get no suffix: "rabbitmqctl add_vhost zelk" stays as is.
    if (call.cwd != kSamplePackageDir) line += " (in " + call.cwd + ")";
    return line;
}

}  // namespace zelk::test
