#include "support/installer_run.h"

#include "support/hang_guard.h"
#include "support/host_answers.h"
#include "support/package.h"

namespace zelk::test {

namespace {

// Far above a whole install or upgrade on a loaded machine.
constexpr unsigned kRunBound = 600;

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
    std::vector<std::string> argv = {"sh", "-c", std::string(script), "sh", InstallerPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunInPackage(sandbox, argv, std::move(options), kSamplePackageDir);
}

std::string CallLine(const StandInCall& call) {
    std::string line = call.program;
    for (const std::string& arg : call.argv) line += " " + arg;
    if (call.cwd != kSamplePackageDir) line += " (in " + call.cwd + ")";
    return line;
}

}  // namespace zelk::test
