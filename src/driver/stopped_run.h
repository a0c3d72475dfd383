#pragma once

#include <string_view>

namespace zelk::driver {

// The end of a run that SIGINT or SIGTERM asked to stop (ops/stop_request.h).
// The flows call it where a run can stop in order: as a step begins and once
// its work has returned, in a failure exit, at the consent prompts, and after
// the programs a flow runs outside a step. With a stop requested, the console
// spinners stop and clear their frames, one error line "Stopped by <SIGNAL>:
// <step>" names the signal and the innermost step with a headline that runs
// (where, when none does: what the caller was doing), the Oracle JDBC
// driver that an upgrade parked is removed from /tmp, an upgrade adds what
// it leaves and how to go back (LogWayBack), and the process ends with
// status 128 plus the signal's number. No failure telemetry is sent. Without a
// request it returns at once.
void EndIfStopped(std::string_view where);

// Names the step that runs while it lives, for a stop's line; an empty name
// leaves the enclosing step's. The name's text must outlive it.
class RunningStep {
  public:
    explicit RunningStep(std::string_view name);
    ~RunningStep();
    RunningStep(const RunningStep&) = delete;
    RunningStep& operator=(const RunningStep&) = delete;

  private:
    std::string_view enclosing_;
};

}  // namespace zelk::driver
