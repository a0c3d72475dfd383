#include "driver/driver.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "driver/command_line.h"
#include "driver/current_run.h"
#include "driver/end_process.h"
#include "driver/exit_on_error.h"
#include "driver/install_flow.h"
#include "driver/interrupted_upgrade.h"
#include "driver/log_file.h"
#include "driver/remove_flow.h"
#include "driver/start_up.h"
#include "driver/stopped_run.h"
#include "driver/unfinished_install.h"
#include "driver/upgrade_flow.h"
#include "ops/artifacts.h"
#include "ops/console.h"
#include "ops/installer_version.h"
#include "ops/logger.h"
#include "ops/paths.h"
#include "ops/product_info.h"
#include "ops/run_lock.h"
#include "ops/stop_request.h"

namespace zelk::driver {

namespace {

constexpr const char* kProductName = "Norvalis Zelk";

// The system operations' own start-up. The logger still writes to standard
// error in its starting layout, so an unreadable product info file is
// reported there, before the banner.
void StartSystemOperations() {
    ops::ListArtifacts();
    if (Error err = ops::StartProductInfo(); err.failed()) {
        ops::standardLogger().LogError(err.text());
        endProcess(1);
    }
}

void PrintBanner() {
    ops::Print(
        fmt::format("{}, version {}\n"
                    "Copyright (c) Norvalis. All rights reserved.\n"
                    "Use of this software is subject to the terms of the Norvalis license agreement.\n"
                    "\n",
                    kProductName, ops::installerVersion()));
}

// One install, upgrade or remove at a time: a second run would act on what
// the first is changing, so the lock comes before the installed state is
// read. The caller keeps it until the process ends.
ops::RunLock HoldRunLock() {
    Result<std::optional<ops::RunLock>> held = ops::TakeRunLock(ops::kRunLockFile);
    exitOnError(held.error(), fmt::format("Unable to take the run lock: {}", ops::kRunLockFile));
    if (!*held) {
        ops::standardLogger().LogError("Another Zelk installer run is in progress; try again when it has ended");
        endProcess(1);
    }
    return std::move(**held);
}

void RunFlow(const CommandLine& line) {
    switch (line.command) {
        case CommandNumber::kRemove:
            RemoveFlow(line.zelk, line.flags);
            return;
        case CommandNumber::kInstall:
            InstallFlow(line.zelk, line.rabbitmq, line.flags);
            return;
        case CommandNumber::kUpgrade:
            UpgradeFlow(line.zelk, line.rabbitmq, line.flags);
            return;
    }
}

// Every run without a command word first (-v, -V, -p, the usage text, a
// refusal) changes nothing, so it takes no lock: it reads the installed
// state before the banner, as start-up always has, and the command line
// then ends it.
[[noreturn]] void AnswerWithoutCommand(const std::vector<std::string>& args) {
    FindInstallation();
    PrintBanner();
    (void)parseCommandLine(args);
    endProcess(1);  // not reached: the command line ends a run without a command
}

// A command reads the installed state once, under the run lock.
[[noreturn]] void RunCommand(const std::vector<std::string>& args) {
    PrintBanner();
    CommandRequest request = parseCommandLine(args);
    // From here on SIGINT and SIGTERM stop the run in order; no thread that
    // would not block them has started yet. Until here, as for -v, -V, -p
    // and -h, they end the installer before it has changed anything.
    ops::CatchStopSignals();
    const ops::RunLock lock = HoldRunLock();
    FindInstallation();
    AttachRunLog(request);
    // After an upgrade that stopped half-way the installation is in a
    // backup, after an install that did not finish it is incomplete, and a
    // package without a version cannot be installed: install and upgrade
    // must not go on.
    if (request.command != CommandNumber::kRemove) {
        RefuseAfterInterruptedUpgrade();
        RefuseAfterUnfinishedInstall();
        RefuseUnreadablePackageVersion();
    }
    const CommandLine line = CommandRecords(std::move(request));
    SetCurrentCommand(line.command);

    // Reading the installed state ran a program a stop may have cut short.
    EndIfStopped("Starting the run");
    // The host checks and the reading of the command line do not count.
    const auto start = std::chrono::steady_clock::now();
    RunFlow(line);
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    ops::standardLogger().Infof("Total time taken {:.2f} seconds", taken.count());
    copyLogFile(line.command, line.zelk);
    endProcess(0);
}

}  // namespace

void Main(int argc, char** argv) {
    ops::IgnoreLostConsole();
    StartSystemOperations();
    StartUp();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || !CommandFromWord(args.front())) AnswerWithoutCommand(args);
    RunCommand(args);
}

}  // namespace zelk::driver
