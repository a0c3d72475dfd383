#include "ops/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ops/log_formatter.h"

namespace zelk::ops {
namespace {

using ::testing::ElementsAre;

class RecordingHook final : public LogHook {
  public:
    RecordingHook(std::vector<Level> levels, std::vector<std::string>& events, bool fail = false)
        : levels_(std::move(levels)), events_(events), fail_(fail) {}
    std::vector<Level> Levels() const override { return levels_; }
    Error Fire(const LogEntry& entry) override {
        events_.push_back("hook: " + entry.message);
        return fail_ ? Error("open x.log: permission denied") : Error();
    }

  private:
    std::vector<Level> levels_;
    std::vector<std::string>& events_;
    bool fail_;
};

class LoggerTest : public ::testing::Test {
  protected:
    LoggerTest() {
        logger_.SetFormatter(std::make_shared<ZELKLogFormatter>());
        logger_.SetWriter([this](std::string_view line) { events_.push_back("console: " + std::string(line)); });
    }
    Logger logger_;
    std::vector<std::string> events_;
};

TEST_F(LoggerTest, LevelFiltersConsoleAndHooksAlike) {
    logger_.AddHook(std::make_shared<RecordingHook>(
        std::vector<Level>{Level::kError, Level::kWarning, Level::kInfo, Level::kDebug}, events_));
    logger_.SetLevel(Level::kWarning);
    logger_.LogInfo("hidden");
    logger_.LogDebug("hidden");
    logger_.LogWarning("shown");
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0], "hook: shown");
    EXPECT_TRUE(events_[1].starts_with("console: WARNING[")) << events_[1];
}

TEST_F(LoggerTest, HooksGetOnlyTheirLevelsAndFireBeforeTheConsole) {
    logger_.SetLevel(Level::kDebug);
    logger_.AddHook(std::make_shared<RecordingHook>(std::vector<Level>{Level::kError}, events_));
    logger_.Errorf("failed {}", 1);
    logger_.LogDebug("details");
    ASSERT_EQ(events_.size(), 3u);
    EXPECT_EQ(events_[0], "hook: failed 1");
    EXPECT_TRUE(events_[1].starts_with("console: ERROR[")) << events_[1];
    EXPECT_TRUE(events_[2].starts_with("console: DEBUG[")) << events_[2];
}

TEST_F(LoggerTest, DefaultLevelIsInfo) {
    logger_.LogDebug("hidden");
    logger_.LogInfo("shown");
    EXPECT_EQ(events_.size(), 1u);
    EXPECT_EQ(logger_.GetLevel(), Level::kInfo);
}

TEST_F(LoggerTest, FailingHookIsReportedAndTheConsoleLineStillGoesOut) {
    logger_.AddHook(std::make_shared<RecordingHook>(std::vector<Level>{Level::kInfo}, events_, true));
    ::testing::internal::CaptureStderr();
    logger_.LogInfo("message");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to fire hook: open x.log: permission denied\n");
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_TRUE(events_[1].starts_with("console: INFO [")) << events_[1];
}

TEST(TextFormatter, StartingLayoutQuotesMessagesThatNeedIt) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::string out;
    TextFormatter().Format({2, std::chrono::system_clock::from_time_t(1614852672), "open /etc/zelk: denied"}, out);
    EXPECT_EQ(out, "time=\"2021-03-04T10:11:12Z\" level=error msg=\"open /etc/zelk: denied\"\n");
    out.clear();
    TextFormatter().Format({4, std::chrono::system_clock::from_time_t(1614852672), "plain"}, out);
    EXPECT_EQ(out, "time=\"2021-03-04T10:11:12Z\" level=info msg=plain\n");
}

}  // namespace
}  // namespace zelk::ops
