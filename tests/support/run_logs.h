#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/package.h"
#include "support/sandbox.h"

namespace zelk::test {

// The run logs in a directory of the sandbox: the names of its "*.log"
// files, sorted; none when the directory is not there.
std::vector<std::string> RunLogs(const Sandbox& sandbox, std::string_view dir = kSamplePackageDir);

// The text of the run log of that name in dir.
std::string RunLogText(const Sandbox& sandbox, const std::string& name, std::string_view dir = kSamplePackageDir);

// The text of the one run log in dir; "" and a failure of the case when
// there is not exactly one.
std::string OneRunLog(const Sandbox& sandbox, std::string_view dir = kSamplePackageDir);

// Deletes the run logs in dir, so that the next run's is the only one.
void RemoveRunLogs(const Sandbox& sandbox, std::string_view dir = kSamplePackageDir);

// A path or log line ending in the name of an install or remove run log,
// with the start time in that name replaced: ".../install-*.log".
std::string MaskRunLog(const std::string& path);

}  // namespace zelk::test
