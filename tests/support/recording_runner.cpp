/*
 * Replaces the process runner while it lives. Construction swaps it in through ops::SetRunner and
 * destruction restores the runner it replaced, so nested instances must end in reverse order of
 * creation. Run logs every command before it consults reply_.
 */
#include "support/recording_runner.h"

#include <memory>

namespace zelk::test {

RecordingRunner::RecordingRunner() : previous_(ops::SetRunner(this)) {}

RecordingRunner::~RecordingRunner() { ops::SetRunner(previous_); }

ops::RunResult RecordingRunner::Run(const ops::Command& command, ops::Capture capture) {
    calls_.push_back({command, capture});
    // With no reply set, every command succeeds with empty output and no error.
    return reply_ ? reply_(command) : ops::RunResult{};
}

void RecordingRunner::ReplyWithNames() {
    reply_ = [](const ops::Command& command) { return ops::RunResult{command.program + " out", {}}; };
}

void RecordingRunner::FailCall(std::string program, int n, std::string output, std::string error) {
    // The counter is shared so the count survives copies of the lambda. For example,
    // FailCall("rpm", 2, ...) fails only the second rpm call, and every other call falls through
    // to the earlier reply.
    auto counter = std::make_shared<int>(0);
    Reply previous = reply_;
    reply_ = [=](const ops::Command& command) {
        if (command.program == program && ++*counter == n) return ops::RunResult{output, Error(error)};
        return previous ? previous(command) : ops::RunResult{};
    };
}

std::vector<std::vector<std::string>> RecordingRunner::Argvs() const {
    std::vector<std::vector<std::string>> argvs;
    for (const auto& call : calls_) {
        std::vector<std::string> argv = {call.command.program};
        argv.insert(argv.end(), call.command.args.begin(), call.command.args.end());
        argvs.push_back(std::move(argv));
    }
    return argvs;
}

}  // namespace zelk::test
