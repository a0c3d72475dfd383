/*
 * Keeps one installer run's state in file-local variables, each read through a getter and replaced
 * through a setter, with no locking because the flows run on the main thread alone.
 * EndUnfinishedRun is the only function here that acts on this state rather than storing it: it
 * removes the parked driver, clears it, then calls LogWayBack.
 */
#include "driver/current_run.h"

#include <utility>

#include "driver/interrupted_upgrade.h"
#include "install/oracle_driver.h"

namespace zelk::driver {

namespace {
std::optional<CommandNumber> g_command;
std::string g_log_file_name;
Error g_log_file_failure;
std::optional<ops::UpgradeRecord> g_renamed_home;
// This is only ever set to true. Once an upgrade leaves the log directory out, nothing in this
// file brings it back.
bool g_log_directory_left_out = false;
std::optional<std::string> g_parked_driver;
// The flows run on the main thread alone.
std::string_view g_running_step;
Error g_package_version_failure;
std::vector<std::string> g_stopped_services;
}  // namespace

std::optional<CommandNumber> currentCommand() { return g_command; }
void SetCurrentCommand(std::optional<CommandNumber> command) { g_command = command; }

const std::string& logFileName() { return g_log_file_name; }
void SetLogFileName(std::string name) { g_log_file_name = std::move(name); }

const Error& logFileFailure() { return g_log_file_failure; }
void SetLogFileFailure(Error failure) { g_log_file_failure = std::move(failure); }

bool logDirectoryLeftOut() { return g_log_directory_left_out; }
void LeaveOutLogDirectory() { g_log_directory_left_out = true; }

const std::optional<std::string>& parkedDriver() { return g_parked_driver; }
void SetParkedDriver(std::optional<std::string> dir) { g_parked_driver = std::move(dir); }

std::string_view runningStep() { return g_running_step; }
void SetRunningStep(std::string_view name) { g_running_step = name; }

const Error& packageVersionFailure() { return g_package_version_failure; }
void SetPackageVersionFailure(Error failure) { g_package_version_failure = std::move(failure); }

void EndUnfinishedRun() {
    if (g_parked_driver) {
        install::RemoveOracleJarParking(*g_parked_driver);
        // The record is cleared after the removal, so a second call to EndUnfinishedRun does not
        // try to remove the parking again.
        g_parked_driver.reset();
    }
    LogWayBack();
}

const std::optional<ops::UpgradeRecord>& renamedHome() { return g_renamed_home; }
void SetRenamedHome(std::optional<ops::UpgradeRecord> record) { g_renamed_home = std::move(record); }

const std::vector<std::string>& stoppedServices() { return g_stopped_services; }
void SetStoppedServices(std::vector<std::string> units) { g_stopped_services = std::move(units); }

}  // namespace zelk::driver
