#pragma once

#include <string>
#include <vector>

#include "driver/switches.h"
#include "model/rabbitmq.h"
#include "model/zelk.h"
#include "model/zelk_flags.h"

namespace zelk::driver {

// The configuration file of every run, in the working directory.
inline constexpr const char* kConfigFile = "zelk.yaml";

// What the command line asks for: the command and its three records.
struct CommandLine {
    CommandNumber command = CommandNumber::kRemove;
    model::ZELK zelk;
    model::Rabbitmq rabbitmq;
    model::ZELKFlags flags;
};

// Reads zelk.yaml and the arguments after the program's name, before any
// change to the host: answers -v, -V and -p, refuses an unsupported host, a
// Java other than 1.8 and a user other than root, parses the command's
// switches, attaches the run log file (its name goes to the run values) and
// sets the log level. Install takes its records from the switches, whose
// defaults come from zelk.yaml, and gets a generated broker password when
// none is given; upgrade and remove take the installed product's places, and
// upgrade its broker settings. Ends the process itself for the informational
// switches (0), the usage text (0), the switch parser's refusals and help (2)
// and every refusal (1).
CommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace zelk::driver
