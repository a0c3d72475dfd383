#include "driver/current_run.h"

#include <utility>

namespace zelk::driver {

namespace {
std::optional<CommandNumber> g_command;
std::string g_log_file_name;
Error g_log_file_failure;
std::optional<ops::UpgradeRecord> g_renamed_home;
std::vector<std::string> g_stopped_services;
}  // namespace

std::optional<CommandNumber> currentCommand() { return g_command; }
void SetCurrentCommand(std::optional<CommandNumber> command) { g_command = command; }

const std::string& logFileName() { return g_log_file_name; }
void SetLogFileName(std::string name) { g_log_file_name = std::move(name); }

const Error& logFileFailure() { return g_log_file_failure; }
void SetLogFileFailure(Error failure) { g_log_file_failure = std::move(failure); }

const std::optional<ops::UpgradeRecord>& renamedHome() { return g_renamed_home; }
void SetRenamedHome(std::optional<ops::UpgradeRecord> record) { g_renamed_home = std::move(record); }

const std::vector<std::string>& stoppedServices() { return g_stopped_services; }
void SetStoppedServices(std::vector<std::string> units) { g_stopped_services = std::move(units); }

}  // namespace zelk::driver
