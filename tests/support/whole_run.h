#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/package.h"
#include "support/sandbox.h"

namespace zelk::test {

// Runs argv inside the sandbox to set up a case; a failure fails the case.
void InSandbox(const Sandbox& sandbox, const std::vector<std::string>& argv);

// What the tests of whole runs of the built installer share: a host of
// their own, the installer run in its package directory, the run's log and
// the stand-ins' calls. Each test file's fixture adds what only its command
// needs, the package laid down first.
class WholeRunTest : public ::testing::Test {
  public:
    const Sandbox& box() const { return *sandbox_; }

  protected:
    // A fresh host of that os-release fixture; the calls counted from its
    // first.
    void Use(std::string_view os);

    // The installer in the package directory (RunInstallerInPackage): a
    // case's own rules for the host checks' programs come before the usual
    // answers, as the first rule that fits wins.
    RunOutcome Run(const std::vector<std::string>& args, RunOptions options = {}) const;

    void InSandbox(const std::vector<std::string>& argv) const { test::InSandbox(box(), argv); }

    // The names of the run logs in the package directory, or in dir.
    std::vector<std::string> RunLogs(std::string_view dir = kSamplePackageDir) const;
    // The text of the one run log in the package directory.
    std::string RunLog() const;

    // Calls and CallsOf hold only the stand-in calls made after this.
    void MarkCalls();
    // The stand-in calls, each as CallLine writes it.
    std::vector<std::string> Calls() const;
    // Program and arguments of the stand-in calls of the given programs, or
    // of every program when none are given.
    std::vector<std::vector<std::string>> CallsOf(const std::set<std::string>& programs = {}) const;

    // The paths that changed since the snapshot before (Snapshot), the run
    // logs in the package directory left out.
    std::vector<std::string> ChangedSince(const std::map<std::string, std::string>& before) const;

    std::unique_ptr<Sandbox> sandbox_;

  private:
    std::vector<StandInCall> CallsSinceMark() const;

    std::size_t first_call_ = 0;
};

}  // namespace zelk::test
