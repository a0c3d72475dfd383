#pragma once

#include <string>

#include "model/error.h"

namespace zelk::ops {

// Control of systemd units through "systemctl", and the removal of their
// files through "rm". Units are passed as callers name them, with their
// ".service" suffix. Each operation logs its line given below before running
// anything; a failed run logs its output at error level and returns its
// error (the runner's "exit status N" and so on). Nothing is retried, and
// what one step did stays done when a later one fails.

// "systemctl daemon-reload". Logs nothing before.
Error ReloadSystemd();

// "systemctl enable <unit>", after the debug line "Enabling systemctl <unit>".
// On failure logs three error lines: the error text, the output, and a hint to
// enable the unit by hand.
Error EnableSystemctlService(const std::string& unit);

// Info "Starting <unit>"; "systemctl restart <unit>", then "systemctl enable
// <unit>" when enable is set, else "systemctl disable <unit>". A failed
// restart leaves the boot setting alone.
Error StartService(const std::string& unit, bool enable);

// Info "Restarting <unit>"; "systemctl restart <unit>".
Error RestartService(const std::string& unit);

// Info "Stopping <unit>"; "systemctl stop <unit>". A unit systemd does not
// know (its output holds "not loaded.") counts as stopped: no error, nothing
// more logged.
Error StopService(const std::string& unit);

// Info "Disabling <unit>"; "systemctl disable <unit>".
Error DisableService(const std::string& unit);

// "rm -f <path>", for a unit's file. Logs nothing before. A missing file is
// not a failure.
Error RemoveFile(const std::string& path);

// Stops the unit, then disables it and removes its unit file. When the unit
// file is already gone, logs "<unit> was already removed." at info level and
// succeeds whatever the stop gave; otherwise stops at the first failure
// (a failed stop leaves the unit enabled and its file in place). Does not
// reload systemd: the caller does that once after removing all its units.
Error StopAndRemoveService(const std::string& unit, const std::string& unit_file);

}  // namespace zelk::ops
