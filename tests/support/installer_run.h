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

// A stand-in call as "program arguments", with " (in DIR)" when it ran
// outside the package directory.
std::string CallLine(const StandInCall& call);

}  // namespace zelk::test
