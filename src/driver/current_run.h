#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// Whether the log directory takes part in this run. An upgrade whose checks
// found it gone leaves it out of every later step (ownership, modes, the
// run log's copy, the old layout's preparation), whatever appears at its
// name meanwhile: its parents were never checked.
bool logDirectoryLeftOut();
void LeaveOutLogDirectory();

// The home and backup of an upgrade that has renamed the home; none before
// the rename. A failure exit from then on names the backup.
const std::optional<ops::UpgradeRecord>& renamedHome();
void SetRenamedHome(std::optional<ops::UpgradeRecord> record);

// Where this run's upgrade parked the Oracle JDBC driver in /tmp, from the
// parking until the driver is back in the home; none otherwise.
const std::optional<std::string>& parkedDriver();
void SetParkedDriver(std::optional<std::string> dir);

// The step that runs now, as a stop's line names it; "" outside a step
// (see RunningStep).
std::string_view runningStep();
void SetRunningStep(std::string_view name);

// Why the package's own version could not be read at start-up; no failure
// when it was.
const Error& packageVersionFailure();
void SetPackageVersionFailure(Error failure);

// The duties of every run that ends before its flow's good end (a failure
// exit, a stop), done last before the process ends: the Oracle JDBC driver
// an upgrade parked is removed from /tmp (the home or the backup still holds
// it), and an upgrade says what it leaves and how to go back (LogWayBack).
void EndUnfinishedRun();

// The units this run has stopped, in the order it stopped them.
const std::vector<std::string>& stoppedServices();
void SetStoppedServices(std::vector<std::string> units);

}  // namespace zelk::driver
