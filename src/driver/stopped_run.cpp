#include "driver/stopped_run.h"

#include <string>

#include "driver/current_run.h"
#include "driver/end_process.h"
#include "driver/spinner.h"
#include "ops/logger.h"
#include "ops/stop_request.h"
#include "ops/utf8.h"

namespace zelk::driver {

void EndIfStopped(std::string_view where) {
    const int signal = ops::RequestedStop();
    if (signal == 0) return;
    // The error line then starts a console line of its own and ends it.
    consoleSpinners().StopAll();
    // Headlines of inner steps are indented.
    const std::string_view step = runningStep().empty() ? where : runningStep();
    ops::standardLogger().Errorf("Stopped by {}: {}", ops::StopSignalName(signal), ops::TrimSpace(step));
    EndUnfinishedRun();
    endProcess(128 + signal);
}

RunningStep::RunningStep(std::string_view name) : enclosing_(runningStep()) {
    if (!name.empty()) SetRunningStep(name);
}

RunningStep::~RunningStep() { SetRunningStep(enclosing_); }

}  // namespace zelk::driver
