#include "driver/driver.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/current_run.h"
#include "driver/end_process.h"
#include "driver/install_flow.h"
#include "driver/log_file.h"
#include "driver/remove_flow.h"
#include "driver/start_up.h"
#include "driver/upgrade_flow.h"
#include "install/migration.h"
#include "ops/artifacts.h"
#include "ops/console.h"
#include "ops/installer_version.h"
#include "ops/logger.h"
#include "ops/product_info.h"
#include "ops/version.h"

namespace zelk::driver {

namespace {

constexpr const char* kProductName = "Norvalis Zelk";

// The system operations' own start-up. The logger still writes to standard
// error in its starting layout, so an unreadable product info file is
// reported there, before the banner.
void StartSystemOperations() {
    ops::versionPattern();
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

void RunFlow(const CommandLine& line) {
    switch (line.command) {
        case CommandNumber::kRemove:
            removeFlow(line.zelk, line.flags);
            return;
        case CommandNumber::kInstall:
            installFlow(line.zelk, line.rabbitmq, line.flags);
            return;
        case CommandNumber::kUpgrade:
            upgradeFlow(line.zelk, line.rabbitmq, line.flags);
            return;
    }
}

}  // namespace

void Main(int argc, char** argv) {
    ops::IgnoreBrokenPipes();
    StartSystemOperations();
    install::PrepareConfigRepoDirs();
    startUp();

    PrintBanner();
    const CommandLine line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    SetCurrentCommand(line.command);

    // The host checks and the reading of the command line do not count.
    const auto start = std::chrono::steady_clock::now();
    RunFlow(line);
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    ops::standardLogger().Infof("Total time taken {:.2f} seconds", taken.count());
    copyLogFile(line.command, line.zelk);
    endProcess(0);
}

}  // namespace zelk::driver
