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

// What the arguments ask for, read before the run lock is taken: the command
// and the values its switches and zelk.yaml give. There is none without a
// command.
struct CommandRequest {
    explicit CommandRequest(CommandNumber asked) : command(asked) {}

    CommandNumber command;
    std::string verbose;       // the -verbose word, as typed
    model::ZELK zelk;          // install: the six -zelk. switches; every command: zelk.yaml's two lists
    model::Rabbitmq rabbitmq;  // install: the four -rabbitmq. switches
    model::ZELKFlags flags;    // install: HTTP and AMQP; remove: Clean and Force
};

// What the command line hands to the flow: the command and its three records.
struct CommandLine {
    explicit CommandLine(CommandNumber asked) : command(asked) {}

    CommandNumber command;
    model::ZELK zelk;
    model::Rabbitmq rabbitmq;
    model::ZELKFlags flags;
};

// Reads zelk.yaml and the arguments after the program's name, before any
// change to the host: answers -v, -V and -p from the installed state found
// at start-up, refuses an unsupported host, a Java other than 1.8 and a user
// other than root, and parses the command's switches. Ends the process itself
// for the informational switches (0), the usage text (0), the switch
// parser's refusals and help (2) and every refusal (1).
CommandRequest parseCommandLine(const std::vector<std::string>& args);

// Attaches the run log file of the command (its name goes to the run values)
// and sets the log level; an invalid level word ends the run with status 1.
void AttachRunLog(const CommandRequest& request);

// The records of the command, once the installed state is read. Install
// takes them from the switches, whose defaults come from zelk.yaml, and gets
// a generated broker password when none is given; upgrade and remove take
// the installed product's places, and upgrade its broker settings. Ends the
// process (1) for a value the host cannot carry, -amqp without a broker
// password, an upgrade with nothing installed and unreadable broker settings.
CommandLine CommandRecords(CommandRequest request);

}  // namespace zelk::driver
