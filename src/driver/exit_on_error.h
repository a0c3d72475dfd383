#pragma once

#include <string_view>

#include "model/error.h"

namespace zelk::driver {

// The failure exit of a step. With an empty error it returns at once; after
// a stop request the run ends as stopped (driver/stopped_run.h), outside a
// step named by the message. Otherwise it reports the failure to telemetry
// (install: the error and the message; upgrade: also the installed version;
// nothing before the command is stored or for remove), logs the message
// and then the error's text at error level, and ends the process
// (EndAfterFailure). Nothing else is cleaned up: a running spinner is left
// drawing, and the run log file stays where it is.
void exitOnError(const Error& err, std::string_view message);

// The same for a failed system program, whose captured output is logged
// first: output, message, error text.
void exitOnErrorLog(const Error& err, std::string_view message, std::string_view output);

// Ends the run with status 1 once a failed step's lines are logged. The
// Oracle JDBC driver that an upgrade parked is removed from /tmp; the last
// lines of an upgrade say what it leaves and how to go back (LogWayBack).
[[noreturn]] void EndAfterFailure();

}  // namespace zelk::driver
