#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "driver/flag_set.h"
#include "model/rabbitmq.h"
#include "model/zelk.h"
#include "model/zelk_config.h"

namespace zelk::driver {

// The commands, numbered as the run remembers them.
enum class CommandNumber : int { kRemove = 0, kInstall = 1, kUpgrade = 2 };

// The command of an exact command word ("install", not "Install").
std::optional<CommandNumber> CommandFromWord(std::string_view word);

// The word of a command: "remove", "install" or "upgrade".
std::string_view CommandWord(CommandNumber command);

// The switches given before the command word; each has a long form that
// shares its value. Their help is the usage text.
struct GlobalSwitches {
    GlobalSwitches();

    bool version = false;   // -v, -version
    bool versions = false;  // -V, -versions
    bool ping = false;      // -p, -ping
    FlagSet set{"installer"};
};

// The switches of one command, given after its word. Install takes its
// defaults from the configuration file; its passwords are never shown in
// the help.
struct CommandSwitches {
    CommandSwitches(CommandNumber command, const model::ZELKConfig& config);

    std::string verbose;  // every command
    bool http = false;    // install
    bool amqp = false;    // install
    // install: Home, Data, Log, Owner, Username and Password
    model::ZELK zelk;
    // install: all four
    model::Rabbitmq rabbitmq;
    bool clean = false;  // remove
    bool force = false;  // remove
    FlagSet set;
};

}  // namespace zelk::driver
