#include "support/whole_run.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "support/file_tree.h"
#include "support/installer_run.h"
#include "support/run_logs.h"

namespace zelk::test {

void InSandbox(const Sandbox& sandbox, const std::vector<std::string>& argv) {
    const RunOutcome result = sandbox.Run(argv);
    // ASSERT_EQ only returns from this helper, so a caller carries on after a failed setup step
    // unless it checks for a fatal failure.
    ASSERT_EQ(result.status, 0) << argv[0] << ": " << result.out << result.err;
}

void WholeRunTest::Use(std::string_view os) {
    sandbox_ = std::make_unique<Sandbox>(os);
    // A new sandbox starts with an empty call log, so the mark goes back to its start.
    first_call_ = 0;
}

RunOutcome WholeRunTest::Run(const std::vector<std::string>& args, RunOptions options) const {
    return RunInstallerInPackage(box(), args, std::move(options));
}

std::vector<std::string> WholeRunTest::RunLogs(std::string_view dir) const { return test::RunLogs(box(), dir); }

std::string WholeRunTest::RunLog() const { return OneRunLog(box()); }

void WholeRunTest::MarkCalls() { first_call_ = box().standins().Calls().size(); }

std::vector<StandInCall> WholeRunTest::CallsSinceMark() const {
    std::vector<StandInCall> calls = box().standins().Calls();
    // The mark is capped at the log's size, so a log shorter than the mark gives an empty list
    // instead of erasing past its end.
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(first_call_, calls.size())));
    return calls;
}

std::vector<std::string> WholeRunTest::Calls() const {
    std::vector<std::string> lines;
    for (const StandInCall& call : CallsSinceMark()) lines.push_back(CallLine(call));
    return lines;
}

std::vector<std::vector<std::string>> WholeRunTest::CallsOf(const std::set<std::string>& programs) const {
    std::vector<std::vector<std::string>> argvs;
    for (const StandInCall& call : CallsSinceMark()) {
        if (!programs.empty() && !programs.contains(call.program)) continue;
        std::vector<std::string> argv = {call.program};
        argv.insert(argv.end(), call.argv.begin(), call.argv.end());
        argvs.push_back(std::move(argv));
    }
    return argvs;
}

std::vector<std::string> WholeRunTest::ChangedSince(const std::map<std::string, std::string>& before) const {
    std::map<std::string, std::string> after = Snapshot(box());
    // Run log names are relative to the package directory, so they are keyed under it to be
    // dropped from the snapshot.
    for (const std::string& log : RunLogs()) after.erase(std::string(kSamplePackageDir) + "/" + log);
    return Changed(before, after);
}

}  // namespace zelk::test
