#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/package.h"
#include "support/sandbox.h"

namespace zelk::test {

// How the tests of whole runs start the built installer: in the sandbox's
// sample package directory (or in package_dir, a package unpacked
// elsewhere), the host checks answered (AnswerHostChecks), in a network of
// its own so that telemetry stays inside, and killed when it still runs
// after a bound far above any run, so that a hang ends the case with status
// 137. The options' cwd and net are set here; the rest is the caller's.
RunOutcome RunInstallerInPackage(const Sandbox& sandbox, const std::vector<std::string>& args, RunOptions options = {},
                                 std::string_view package_dir = kSamplePackageDir);

// The same for a shell script that runs the installer as "$1", args
// following as "$2" on.
RunOutcome RunScriptInPackage(const Sandbox& sandbox, std::string_view script,
                              const std::vector<std::string>& args = {}, RunOptions options = {});

// An upgrade, started by a script, whose licence prompt waits until
// at_prompt, a shell command, has run in the sandbox, and is then answered
// yes: what another user does at a known moment of the run. With at_prompt
// empty the prompts are skipped. A positive open_files is the run's limit on
// open descriptors. The run's console output is left in /run/upgrade.out.
RunOutcome UpgradeActingAtPrompt(const Sandbox& sandbox, const std::string& at_prompt, int open_files = 0,
                                 std::vector<std::string> tmpfs = {});

// A stand-in call as "program arguments", with " (in DIR)" when it ran
// outside the package directory.
std::string CallLine(const StandInCall& call);

}  // namespace zelk::test
