#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/switches.h"
#include "model/error.h"
#include "ops/upgrade_record.h"

namespace zelk::driver {

// The command being run; none until the command line is read, so that
// earlier failure exits send no telemetry. Main stores it once it is read.
std::optional<CommandNumber> currentCommand();
void SetCurrentCommand(std::optional<CommandNumber> command);

// The run log file in the working directory; "" until the command's
// switches are parsed, which sets it.
const std::string& logFileName();
void SetLogFileName(std::string name);

// The first failure to write the run log file; none while every line went
// in. The final copy names it when there is no file to copy.
const Error& logFileFailure();
void SetLogFileFailure(Error failure);

// The home and backup of an upgrade that has renamed the home; none before
// the rename. A failure exit from then on names the backup.
const std::optional<ops::UpgradeRecord>& renamedHome();
void SetRenamedHome(std::optional<ops::UpgradeRecord> record);

// The units this run has stopped, in the order it stopped them.
const std::vector<std::string>& stoppedServices();
void SetStoppedServices(std::vector<std::string> units);

}  // namespace zelk::driver
