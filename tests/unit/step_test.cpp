#include "driver/step.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ops/log_formatter.h"
#include "ops/logger.h"
#include "support/log_capture.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::driver {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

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
        bool timed = !upgraded;
        step({.headline = "  Upgrading NGINX ...",
              .failure = "NGINX upgrade failed",
              .timing = "  NGINX upgraded in {:.2f} seconds",
              .spinner = false,
              .timed = &timed},
             [&] {
                 timed = upgraded;
                 return Error();
             });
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
            auto& log = ops::standardLogger();
            log.SetFormatter(std::make_shared<ops::ZELKLogFormatter>());
            log.SetWriter([&](std::string_view line) {
                std::FILE* file = std::fopen(lines.c_str(), "a");
                std::fwrite(line.data(), 1, line.size(), file);
                std::fclose(file);
            });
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

}  // namespace
}  // namespace zelk::driver
