#include "ops/log_formatter.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zelk::ops {
namespace {

// 2021-03-04 10:11:12 in UTC, the zone the tests run in.
constexpr std::time_t kStamp = 1614852672;

class ZELKLogFormatterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    static std::string Line(unsigned level, std::string message) {
        std::string out;
        ZELKLogFormatter().Format({level, std::chrono::system_clock::from_time_t(kStamp), std::move(message)}, out);
        return out;
    }
};

struct Case {
    const char* name;
    unsigned level;
    std::string message;
    std::string line;
};

TEST_F(ZELKLogFormatterTest, LineLayout) {
    const std::string t = "[2021-03-04 10:11:12] ";
    const Case cases[] = {
        {"empty message", 4, "", "INFO [2021-03-04 10:11:12] " + std::string(44, ' ') + " \n"},
        {"short message", 4, "Copy x", "INFO " + t + "Copy x" + std::string(38, ' ') + " \n"},
        {"exactly 44", 2, std::string(44, 'a'), "ERROR" + t + std::string(44, 'a') + " \n"},
        {"longer than 44 is never cut", 5, std::string(50, 'b'), "DEBUG" + t + std::string(50, 'b') + " \n"},
        // 44 characters, 4 of them two bytes and 4 three bytes wide.
        {"widths count characters", 4, "éééé⠋⠙⠹⠸" + std::string(36, 'c'),
         "INFO " + t + "éééé⠋⠙⠹⠸" + std::string(36, 'c') + " \n"},
        {"multi-byte short message", 4, "Größe", "INFO " + t + "Größe" + std::string(39, ' ') + " \n"},
        {"warning overruns the level width", 3, "w", "WARNING" + t + "w" + std::string(43, ' ') + " \n"},
        {"panic", 0, "p", "PANIC" + t + "p" + std::string(43, ' ') + " \n"},
        {"fatal", 1, "f", "FATAL" + t + "f" + std::string(43, ' ') + " \n"},
        {"trace", 6, "t", "TRACE" + t + "t" + std::string(43, ' ') + " \n"},
        {"unknown level", 9, "u", "UNKNOWN" + t + "u" + std::string(43, ' ') + " \n"},
        {"multi-line message unchanged", 2, "line one\nline two",
         "ERROR" + t + "line one\nline two" + std::string(27, ' ') + " \n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Line(c.level, c.message), c.line) << c.name;
    }
}

TEST_F(ZELKLogFormatterTest, TimeIsLocal) {
    ::setenv("TZ", "XST-5:30", 1);
    ::tzset();
    EXPECT_EQ(Line(4, "m"), "INFO [2021-03-04 15:41:12] m" + std::string(43, ' ') + " \n");
}

TEST_F(ZELKLogFormatterTest, FormatAppendsToTheGivenBuffer) {
    std::string buffer = "kept|";
    ZELKLogFormatter().Format({4, std::chrono::system_clock::from_time_t(kStamp), "m"}, buffer);
    EXPECT_EQ(buffer, "kept|INFO [2021-03-04 10:11:12] m" + std::string(43, ' ') + " \n");
}

TEST_F(ZELKLogFormatterTest, PrintLeavesOutTheLineFeed) {
    std::string buffer;
    ZELKLogFormatter::print(buffer, {2, std::chrono::system_clock::from_time_t(kStamp), std::string(44, 'x')});
    EXPECT_EQ(buffer, "ERROR[2021-03-04 10:11:12] " + std::string(44, 'x') + " ");
}

}  // namespace
}  // namespace zelk::ops
