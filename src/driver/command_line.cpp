/*
 * Turns the arguments into what a run acts on. parseCommandLine reads zelk.yaml, answers the
 * informational switches, checks the host and user, and parses the command word's switches into a
 * CommandRequest. AttachRunLog opens that command's log and sets its level. CommandRecords builds
 * the CommandLine from the switches for install and from the installed product for upgrade and
 * remove. Each refusal ends the process through endProcess rather than returning.
 */
#include "driver/command_line.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "driver/config.h"
#include "driver/current_run.h"
#include "driver/end_process.h"
#include "driver/exit_on_error.h"
#include "driver/installed_state.h"
#include "driver/interrupted_upgrade.h"
#include "driver/log_file.h"
#include "driver/log_level.h"
#include "driver/rabbitmq_config.h"
#include "driver/unfinished_install.h"
#include "driver/usage.h"
#include "driver/value_checks.h"
#include "ops/artifacts.h"
#include "ops/console.h"
#include "ops/environment_lines.h"
#include "ops/files.h"
#include "ops/host_check.h"
#include "ops/installer_version.h"
#include "ops/logger.h"
#include "ops/paths.h"
#include "ops/quote.h"
#include "ops/random.h"
#include "ops/telemetry.h"
#include "ops/version_manifest.h"

namespace zelk::driver {

namespace {

// Prints the parser's collected help or refusal text to standard error unchanged, and ends with
// the status the parser chose.
[[noreturn]] void EndWithParserOutput(const ParseResult& result) {
    std::fputs(result.output.c_str(), stderr);
    endProcess(result.status);
}

model::ZELKConfig ReadConfig() {
    // Runs before the empty-arguments check in parseCommandLine, so even a bare invocation needs
    // zelk.yaml; a missing file is logged and ends the run with status 1.
    if (!ops::PathExists(kConfigFile)) {
        ops::standardLogger().Errorf("Missing Zelk configuration file: {}", kConfigFile);
        endProcess(1);
    }
    Result<std::string> file = ops::ReadWholeFile(kConfigFile);
    exitOnError(file.error(), fmt::format("Unable to read configuration file: {}", kConfigFile));
    Result<model::ZELKConfig> decoded = DecodeZELKConfig(*file);
    exitOnError(decoded.error(), fmt::format("Unable to parse configuration file: {}", kConfigFile));
    return std::move(*decoded);
}

// -v, -V and -p end the run; of several, the first in that order answers.
void AnswerInformational(const GlobalSwitches& global) {
    const InstalledState& values = installedState();
    if (global.version) {
        // An unfinished install is reported ahead of an unfinished upgrade, and either line
        // replaces the version line.
        std::string incomplete = UnfinishedInstallLine();
        if (incomplete.empty()) incomplete = UnfinishedUpgradeLine();
        if (!incomplete.empty()) {
            ops::Print(incomplete);
        } else if (ops::installerVersion() != ops::kUnknownVersion && !values.installedVersion.empty()) {
            // The version holds no control character (start-up saw to that);
            // the home from /etc/environment may.
            ops::Print(fmt::format("Found Zelk installed in {}, version: {}\n",
                                   ops::PlainOrQuoted(values.installedHome), values.installedVersion));
        }
        // -v ends with status 0 even when it prints nothing, as with an unknown installer version
        // or nothing installed.
        endProcess(0);
    }
    if (global.versions) {
        ops::PrintVersions();
        endProcess(0);
    }
    if (global.ping) {
        ops::SendPing(values.installedVersion);
        endProcess(0);
    }
}

void RefuseUnsuitableHost() {
    if (!ops::IsSupported()) endProcess(1);

    ops::JavaVersion java = ops::WhichJava();
    // Only a Java that is found and whose line lacks "1.8." is refused: 1.8.0_292 passes, 11.0.2
    // is refused, and no Java at all passes.
    if (java.found && java.line.find("1.8.") == std::string::npos) {
        ops::Print(
            fmt::format("Found {}.\nThis version of Java is incompatible with Zelk. Note, Zelk installs Java 1.8.\n"
                        "Uninstall Java before running the Zelk installer.\n\n",
                        java.line));
        endProcess(1);
    }

    if (::geteuid() != 0) {
        ops::standardLogger().LogError("The Zelk Installer must be run as a root user");
        endProcess(1);
    }
}

// A value the host cannot carry ends the run before anything changes.
void RefuseValues(const Error& err) {
    if (!err.failed()) return;
    ops::standardLogger().LogError(err.text());
    endProcess(1);
}

void InstallRecords(CommandRequest& request, CommandLine& line) {
    // -amqp demands a password given on the command line; without -amqp, an empty password is
    // replaced by RandStr(16).
    if (request.flags.AMQP && request.rabbitmq.Password.empty()) {
        ops::Print(
            fmt::format("The RabbitMQ password is required to enable the RabbitMQ Management UI.\n"
                        "Use -rabbitmq.password to set the RabbitMQ password.\n"));
        endProcess(1);
    }
    if (request.rabbitmq.Password.empty()) request.rabbitmq.Password = ops::RandStr(16);

    // The records move out of the request, which CommandRecords owns by value; every check after
    // this reads the line's copies.
    line.zelk = std::move(request.zelk);
    line.rabbitmq = std::move(request.rabbitmq);
    line.flags.HTTP = request.flags.HTTP;
    line.flags.AMQP = request.flags.AMQP;
    RefuseValues(CheckInstallValues(line.zelk, line.rabbitmq));
    // The preparation adds the installation's lines to /etc/environment; a
    // file it cannot read whole would fail it once the host has changed.
    if (Error err = ops::ReadEnvironmentFile(ops::kEnvironmentFile); err.failed()) {
        ops::standardLogger().Errorf("Unable to read {}: {}", ops::kEnvironmentFile, err.text());
        endProcess(1);
    }
}

void UpgradeRecords(const CommandRequest& request, CommandLine& line) {
    const InstalledState& values = installedState();
    // An unreadable installed manifest ("Unknown") still counts as installed.
    if (values.installedVersion.empty()) {
        ops::standardLogger().LogInfo(
            "Unable to find installed Zelk. You can use \"./installer install\" to install Zelk.");
        endProcess(1);
    }
    // Upgrade keeps the installed product's record but replaces its two lists with zelk.yaml's,
    // which parseCommandLine copied into the request; only those lists are checked.
    line.zelk = installedZelk();
    line.zelk.LauncherServices = request.zelk.LauncherServices;
    line.zelk.Tools = request.zelk.Tools;
    RefuseValues(CheckListValues(line.zelk));
    line.rabbitmq = rabbitMQConfig(values.installedHome);
}

}  // namespace

CommandRequest parseCommandLine(const std::vector<std::string>& args) {
    const model::ZELKConfig config = ReadConfig();

    GlobalSwitches global;
    if (args.empty()) {
        usage();
        endProcess(0);
    }
    ParseResult parsed = global.set.Parse(args);
    if (!parsed.ok()) EndWithParserOutput(parsed);
    // Informational switches are answered before the host checks, so -v, -V and -p are not stopped
    // by the root, Java or host refusals.
    AnswerInformational(global);

    RefuseUnsuitableHost();

    // The word is the first argument: a global switch given as false before
    // it is no command.
    std::optional<CommandNumber> command = CommandFromWord(args.front());
    if (!command) {
        ops::Print(fmt::format("{} is not a valid command, please use './installer -h' for valid commands and flags\n",
                               ops::Quote(args.front())));
        endProcess(1);
    }
    // The switch set is built from zelk.yaml, so the file supplies the switch defaults; the
    // command word is dropped before parsing.
    CommandSwitches switches(*command, config);
    ParseResult parsed_command = switches.set.Parse(std::vector<std::string>(args.begin() + 1, args.end()));
    if (!parsed_command.ok()) EndWithParserOutput(parsed_command);

    CommandRequest request(*command);
    request.verbose = std::move(switches.verbose);
    request.zelk = std::move(switches.zelk);
    // Both lists always come from zelk.yaml and overwrite whatever the switches placed in the
    // record.
    request.zelk.LauncherServices = config.ZELK.LauncherServices;
    request.zelk.Tools = config.ZELK.Tools;
    request.rabbitmq = std::move(switches.rabbitmq);
    request.flags = {.HTTP = switches.http, .AMQP = switches.amqp, .Clean = switches.clean, .Force = switches.force};
    return request;
}

void AttachRunLog(const CommandRequest& request) {
    // The log file's name starts with the command word and a dash; the name setLogToFile returns
    // is recorded for the run.
    SetLogFileName(setLogToFile(std::string(CommandWord(request.command)) + "-"));
    if (Error err = setLogLevel(request.verbose); err.failed()) {
        ops::Print(err.text() + "\n");
        endProcess(1);
    }
}

// Takes the request by value so the install and upgrade branches may move from it; remove copies
// only the installed record and its two flags, leaving the broker settings at their defaults.
CommandLine CommandRecords(CommandRequest request) {
    CommandLine line(request.command);
    switch (request.command) {
        case CommandNumber::kInstall:
            InstallRecords(request, line);
            break;
        case CommandNumber::kUpgrade:
            UpgradeRecords(request, line);
            break;
        case CommandNumber::kRemove:
            line.zelk = installedZelk();
            line.flags.Clean = request.flags.Clean;
            line.flags.Force = request.flags.Force;
            break;
    }
    return line;
}

}  // namespace zelk::driver
