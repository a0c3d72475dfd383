#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ops/process.h"

namespace zelk::test {

// A runner that starts nothing: it records each command and answers from a
// reply function (success with empty output unless told otherwise).
class RecordingRunner final : public ops::Runner {
  public:
    struct Call {
        ops::Command command;
        ops::Capture capture;
    };
    using Reply = std::function<ops::RunResult(const ops::Command&)>;

    // Puts itself in place as the current runner until destroyed.
    RecordingRunner();
    ~RecordingRunner() override;
    RecordingRunner(const RecordingRunner&) = delete;
    RecordingRunner& operator=(const RecordingRunner&) = delete;

    ops::RunResult Run(const ops::Command& command, ops::Capture capture) override;

    void SetReply(Reply reply) { reply_ = std::move(reply); }
    // Every program succeeds and prints its own name and " out", so that a
    // log shows whose output it is.
    void ReplyWithNames();
    // Answers the n-th call (from 1) of a program; other calls succeed.
    void FailCall(std::string program, int n, std::string output, std::string error);

    const std::vector<Call>& calls() const { return calls_; }
    // Program and arguments of every call, in order.
    std::vector<std::vector<std::string>> Argvs() const;

  private:
    Reply reply_;
    std::vector<Call> calls_;
    ops::Runner* previous_;
};

}  // namespace zelk::test
