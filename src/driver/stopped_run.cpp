#include "driver/stopped_run.h"

#include <string>

#include "driver/end_process.h"
#include "driver/interrupted_upgrade.h"
#include "driver/spinner.h"
#include "driver/upgrade_flow.h"
#include "ops/logger.h"
#include "ops/stop_request.h"
#include "ops/utf8.h"

namespace zelk::driver {

namespace {

// The flows run on the main thread alone.
std::string_view g_running_step;

}  // namespace

void EndIfStopped(std::string_view where) {
    const int signal = ops::RequestedStop();
    if (signal == 0) return;
    // The error line then starts a console line of its own and ends it.
    consoleSpinners().StopAll();
    // Headlines of inner steps are indented.
    const std::string_view step = g_running_step.empty() ? where : g_running_step;
    ops::standardLogger().Errorf("Stopped by {}: {}", ops::StopSignalName(signal), ops::TrimSpace(step));
    RemoveParkedDriver();
    LogWayBack();
    endProcess(128 + signal);
}

RunningStep::RunningStep(std::string_view name) : enclosing_(g_running_step) {
    if (!name.empty()) g_running_step = name;
}

RunningStep::~RunningStep() { g_running_step = enclosing_; }

}  // namespace zelk::driver
