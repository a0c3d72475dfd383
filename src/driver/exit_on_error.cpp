/*
 * Holds the failure exits. Each one returns on an empty error, gives way to a stop request,
 * reports to telemetry for the stored command, logs, and then ends through EndAfterFailure.
 * EndAfterFailure finishes the unfinished run before exiting with status 1.
 */
#include "driver/exit_on_error.h"

#include <string>

#include "driver/current_run.h"
#include "driver/end_process.h"
#include "driver/installed_state.h"
#include "driver/stopped_run.h"
#include "ops/logger.h"
#include "ops/telemetry.h"

namespace zelk::driver {

namespace {

void ReportFailure(const Error& err, const std::string& message) {
    const std::optional<CommandNumber> command = currentCommand();
    if (!command) return;
    switch (*command) {
        case CommandNumber::kInstall:
            ops::InstallFailure(err, message);
            break;
        case CommandNumber::kUpgrade:
            ops::UpgradeFailure(installedState().installedVersion, err, message);
            break;
        case CommandNumber::kRemove:
            break;
    }
}

[[noreturn]] void LogAndEnd(const Error& err, std::string message) {
    auto& log = ops::standardLogger();
    log.LogError(std::move(message));
    log.LogError(err.text());
    EndAfterFailure();
}

}  // namespace

void EndAfterFailure() {
    EndUnfinishedRun();
    endProcess(1);
}

void exitOnError(const Error& err, std::string_view message) {
    if (!err.failed()) return;
    // A stop comes before the failure report, so a step cut short by a stop request ends the run
    // as stopped and is not reported as a failure.
    EndIfStopped(message);
    std::string text(message);
    ReportFailure(err, text);
    LogAndEnd(err, std::move(text));
}

void exitOnErrorLog(const Error& err, std::string_view message, std::string_view output) {
    if (!err.failed()) return;
    EndIfStopped(message);
    std::string text(message);
    ReportFailure(err, text);
    // The program's output goes in before the message and the error text, so the error text is
    // still the last line logged.
    ops::standardLogger().LogError(std::string(output));
    LogAndEnd(err, std::move(text));
}

}  // namespace zelk::driver
