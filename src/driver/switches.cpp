/*
 * Maps command words to CommandNumber and back, and declares the command line's switches: the
 * global ones given before the word, and each command's own. Each switch is bound through FlagSet
 * to a field of its struct, so parsing fills those fields. A command's switch set is named after
 * its word, and only install takes its defaults from the configuration passed in.
 */
#include "driver/switches.h"

#include "driver/usage.h"

namespace zelk::driver {

// The comparison is exact and case-sensitive, so any other word, the empty one included, gives no
// command.
std::optional<CommandNumber> CommandFromWord(std::string_view word) {
    if (word == "remove") return CommandNumber::kRemove;
    if (word == "install") return CommandNumber::kInstall;
    if (word == "upgrade") return CommandNumber::kUpgrade;
    return std::nullopt;
}

// kRemove breaks out to the return below, so that return also answers for any value outside the
// three named ones: CommandNumber(7) gives "remove".
std::string_view CommandWord(CommandNumber command) {
    switch (command) {
        case CommandNumber::kInstall:
            return "install";
        case CommandNumber::kUpgrade:
            return "upgrade";
        case CommandNumber::kRemove:
            break;
    }
    return "remove";
}

GlobalSwitches::GlobalSwitches() {
    // The short and long forms are bound to the same field, so either one sets it; the same holds
    // for -V and -versions, and for -p and -ping.
    set.BoolVar(version, "v", false, "Print the Zelk product version and exit");
    set.BoolVar(version, "version", false, "Print the Zelk product version and exit");
    set.BoolVar(versions, "V", false, "Print the Zelk service versions and exit");
    set.BoolVar(versions, "versions", false, "Print the Zelk service versions and exit");
    set.BoolVar(ping, "p", false, "Send a ping message");
    set.BoolVar(ping, "ping", false, "Send a ping message and exit");
    set.SetHelp(std::string(UsageText()));
}

CommandSwitches::CommandSwitches(CommandNumber command, const model::ZELKConfig& config)
    : set(std::string(CommandWord(command))) {
    // This switch is declared for every command, with "info" as its default.
    set.StringVar(verbose, "verbose", "info", "Enable verbose output");
    switch (command) {
        case CommandNumber::kInstall: {
            // Each install switch defaults to the configuration's value. A switch given on the
            // command line overrides the file, and one left out keeps the file's value.
            const model::ZELK& z = config.ZELK;
            const model::Rabbitmq& r = config.RabbitMQ;
            set.BoolVar(http, "http", false, "Enable HTTP (80) port");
            set.BoolVar(amqp, "amqp", false,
                        "Enable RabbitMQ Management UI. Use -rabbitmq.password to set the RabbitMQ password.");
            set.StringVar(zelk.Owner, "zelk.owner", z.Owner, "The Norvalis file system owner name");
            set.StringVar(zelk.Home, "zelk.home", z.Home, "The Norvalis installation directory");
            set.StringVar(zelk.Data, "zelk.data", z.Data, "The Norvalis data directory");
            set.StringVar(zelk.Log, "zelk.log", z.Log, "The Norvalis log directory");
            set.StringVar(zelk.Username, "zelk.username", z.Username, "The Zelk Portal administrator user name");
            set.StringVar(zelk.Password, "zelk.password", z.Password, "The Zelk Portal administrator user password",
                          DefaultShown::kHidden);
            set.StringVar(rabbitmq.Username, "rabbitmq.username", r.Username, "The RabbitMQ user name");
            set.StringVar(rabbitmq.Password, "rabbitmq.password", r.Password, "The RabbitMQ user password",
                          DefaultShown::kHidden);
            set.StringVar(rabbitmq.VHost, "rabbitmq.vhost", r.VHost, "The RabbitMQ Virtual Host used by Zelk");
            set.StringVar(rabbitmq.Cluster, "rabbitmq.cluster", r.Cluster, "The RabbitMQ cluster name");
            break;
        }
        // Upgrade has no switches beyond -verbose.
        case CommandNumber::kUpgrade:
            break;
        case CommandNumber::kRemove:
            // Both default to false, so data is kept and the version is checked unless the command
            // line asks otherwise.
            set.BoolVar(clean, "clean", false,
                        "Delete the Zelk event archives and log files during removal (by default, the Zelk data is "
                        "retained)");
            set.BoolVar(force, "force", false, "Attempt to remove Zelk without checking the version");
            break;
    }
}

}  // namespace zelk::driver
