#include "driver/log_level.h"

#include <gtest/gtest.h>

namespace zelk::driver {
namespace {

using ops::Level;

TEST(SetLogLevel, AcceptsTheFourWordsInAnyCase) {
    struct Case {
        const char* word;
        Level level;
    };
    const Case cases[] = {
        {"info", Level::kInfo},   {"Info", Level::kInfo},   {"warn", Level::kWarning}, {"WaRn", Level::kWarning},
        {"debug", Level::kDebug}, {"DEBUG", Level::kDebug}, {"error", Level::kError},  {"ERROR", Level::kError},
    };
    for (const auto& c : cases) {
        ops::Logger logger;
        EXPECT_FALSE(setLogLevel(c.word, logger).failed()) << c.word;
        EXPECT_EQ(logger.GetLevel(), c.level) << c.word;
    }
}

TEST(SetLogLevel, RefusesOtherWordsAsTypedAndKeepsTheLevel) {
    for (const char* word : {"warning", "WARNING", "trace", "panic", "fatal", "", " info", "infoo", "debug\n"}) {
        ops::Logger logger;
        Error err = setLogLevel(word, logger);
        EXPECT_EQ(err.text(), std::string("Invalid log level: ") + word);
        EXPECT_EQ(logger.GetLevel(), Level::kInfo) << word;
    }
}

}  // namespace
}  // namespace zelk::driver
