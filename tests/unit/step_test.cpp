#include "driver/step.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

#include "driver/current_run.h"
#include "ops/log_formatter.h"
#include "ops/logger.h"
#include "ops/stop_request.h"
#include "ops/upgrade_record.h"
#include "support/log_capture.h"
#include "support/log_lines.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::driver {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// The run's log lines, in the product's format, appended to the file at
// path: what a failure exit leaves there survives the end of the process.
void LogToFile(const std::string& path) {
    auto& log = ops::standardLogger();
    log.SetFormatter(std::make_shared<ops::ZELKLogFormatter>());
    log.SetWriter([path](std::string_view line) {
        std::FILE* file = std::fopen(path.c_str(), "a");
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    });
}

TEST(Step, HeadlineWorkThenTimingLine) {
    test::LogCapture capture;
    int runs = 0;
    step({.headline = "  Installing NGINX ...",
          .failure = "NGINX install failed",
          .timing = "  NGINX installed in {:.2f} seconds"},
         [&] {
             ++runs;
             ops::standardLogger().LogDebug("work");
             return Error();
         });
    EXPECT_EQ(runs, 1);
    EXPECT_THAT(capture.lines(), ElementsAre("info:   Installing NGINX ...", "debug: work",
                                             MatchesRegex(R"(info:   NGINX installed in [0-9]+\.[0-9]{2} seconds)")));
}

TEST(Step, WithoutHeadlineOrTimingOnlyTheWorkLogs) {
    test::LogCapture capture;
    step({.failure = "Launcher service install failed", .spinner = false}, [] { return Error(); });
    EXPECT_TRUE(capture.lines().empty());
}

// An upgrade step logs its timing line only when it upgraded something.
TEST(Step, TimingLineOnlyWhenTheWorkSaysSo) {
    for (bool upgraded : {false, true}) {
        test::LogCapture capture;
        step({.headline = "  Upgrading NGINX ...",
              .failure = "NGINX upgrade failed",
              .timing = "  NGINX upgraded in {:.2f} seconds",
              .spinner = false},
             [&] { return Result<bool>(upgraded); });
        if (upgraded) {
            EXPECT_THAT(capture.lines(), ElementsAre("info:   Upgrading NGINX ...",
                                                     MatchesRegex(R"(info:   NGINX upgraded in [0-9.]+ seconds)")));
        } else {
            EXPECT_THAT(capture.lines(), ElementsAre("info:   Upgrading NGINX ..."));
        }
    }
}

// A failed step ends the run through the failure exit: its message and the
// error's text, and no timing line.
TEST(Step, FailureEndsTheRunWithoutTimingLine) {
    test::TempDir dir;
    const std::string lines = dir / "lines";
    EXPECT_EXIT(
        {
            LogToFile(lines);
            step({.headline = "Setting up the system ...",
                  .failure = "Zelk installation failed",
                  .timing = "Time taken {:.2f} seconds"},
                 [] { return Error("exit status 1"); });
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_THAT(test::Slurp(lines), MatchesRegex("INFO \\[[-0-9: ]{19}\\] Setting up the system ... +\n"
                                                 "ERROR\\[[-0-9: ]{19}\\] Zelk installation failed +\n"
                                                 "ERROR\\[[-0-9: ]{19}\\] exit status 1 +\n"));
}

// A stop request ends the run where the step stands: before it starts, or
// once its work has returned, with no failure lines, timing line or
// telemetry; a step without a headline goes by what it does, never by its
// failure message. After an upgrade's rename the lines that put the old
// installation back follow; before it, those of the services it stopped.
TEST(Step, AStopEndsTheRunWithTheSignalAndTheStep) {
    const struct {
        const char* name;
        int signal;
        bool before;  // requested before the step, else during its work
        bool renamed;
        bool services_stopped;  // the upgrade has stopped NGINX and the launcher
        const char* outer;      // the headline of a step it runs in; nullptr for none
        StepLines lines;
        int status;
        std::vector<std::string> entries;
    } cases[] = {
        {"during the work",
         SIGTERM,
         false,
         false,
         false,
         nullptr,
         {.headline = "  Installing NGINX ...",
          .failure = "NGINX install failed",
          .timing = "  NGINX installed in {:.2f} seconds"},
         143,
         {"INFO   Installing NGINX ...", "INFO work", "ERROR Stopped by SIGTERM: Installing NGINX ..."}},
        {"before the step",
         SIGINT,
         true,
         false,
         false,
         nullptr,
         {.headline = "  Installing RabbitMQ ...", .failure = "RabbitMQ install failed"},
         130,
         {"ERROR Stopped by SIGINT: Installing RabbitMQ ..."}},
        {"a step without a headline",
         SIGINT,
         false,
         false,
         false,
         nullptr,
         {.name = "Installing the Launcher service", .failure = "Launcher service install failed"},
         130,
         {"INFO work", "ERROR Stopped by SIGINT: Installing the Launcher service"}},
        {"a step without a headline in one with",
         SIGTERM,
         false,
         false,
         false,
         "Installing Zelk core services ...",
         {.failure = "Zelk Portal service install failed"},
         143,
         {"INFO Installing Zelk core services ...", "INFO work",
          "ERROR Stopped by SIGTERM: Installing Zelk core services ..."}},
        {"before the rename",
         SIGTERM,
         false,
         false,
         true,
         nullptr,
         {.headline = "  Upgrading NGINX ...", .failure = "NGINX upgrade failed"},
         143,
         {"INFO   Upgrading NGINX ...", "INFO work", "ERROR Stopped by SIGTERM: Upgrading NGINX ...",
          "ERROR The Zelk services that this upgrade stopped are still stopped: nginx.service, launcher_vk.service",
          "ERROR To start them again:", "    systemctl start launcher_vk.service",
          "    systemctl start nginx.service"}},
        {"after the rename",
         SIGTERM,
         false,
         true,
         true,
         nullptr,
         {.name = "Reloading systemd", .failure = "Systemd reload services failed", .spinner = false},
         143,
         {"INFO work", "ERROR Stopped by SIGTERM: Reloading systemd",
          "ERROR The installation before this upgrade is kept in /opt/zelk-3.1.0-2021-03-04-10.11.12",
          "ERROR To put it back in place and run the upgrade again:", "    rm -rf /opt/zelk",
          "    mv /opt/zelk-3.1.0-2021-03-04-10.11.12 /opt/zelk", "    ./installer upgrade"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string lines = dir / "lines";
        EXPECT_EXIT(
            {
                LogToFile(lines);
                if (c.renamed) {
                    SetRenamedHome(ops::UpgradeRecord{
                        .home = "/opt/zelk", .backup = "/opt/zelk-3.1.0-2021-03-04-10.11.12", .inode = "1234"});
                }
                if (c.services_stopped) SetStoppedServices({"nginx.service", "launcher_vk.service"});
                if (c.before) ops::RequestStop(c.signal);
                const auto run = [&] {
                    step(c.lines, [&] {
                        ops::standardLogger().LogInfo("work");
                        // As a program the signal ended returns.
                        ops::RequestStop(c.signal);
                        return Error("signal: terminated");
                    });
                };
                if (c.outer != nullptr) {
                    step({.headline = c.outer, .spinner = false}, run);
                } else {
                    run();
                }
            },
            ::testing::ExitedWithCode(c.status), "");
        std::vector<std::string> entries = test::LogEntries(test::Slurp(lines));
        EXPECT_EQ(entries, c.entries);
    }
}

}  // namespace
}  // namespace zelk::driver
