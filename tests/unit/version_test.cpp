#include "ops/version.h"

#include <gtest/gtest.h>

namespace zelk::ops {
namespace {

TEST(CompareVer, PartByPartAsIntegers) {
    const struct {
        std::string a, b;
        int result;
    } cases[] = {
        {"1.2", "1.2.0", 0},
        {"1.2.0", "1.2", 0},
        {"1.10", "1.9", -1},
        {"1.9", "1.10", 1},
        {"2.0.0", "10.0.0", 1},
        {"3.8.9", "3.8.10", 1},
        {"1.2.3-1", "1.2.3", 1},
        {"1.2.3", "1.2.3-1", -1},
        {"", "0", 0},
        {"", "", 0},
        {"x", "1", 1},
        {"1..2", "1.0.2", 0},
        {"+1", "1", 0},
        {"-1", "0", 1},
        {"+", "0", 0},
        {" 1", "1", 1},
        {"1.2.3.4", "1.2.3", -1},
        {"007", "7", 0},
        {"9223372036854775808", "9223372036854775807", 0},
        {"99999999999999999999", "9223372036854775806", -1},
        {"-99999999999999999999", "-9223372036854775808", 0},
        {"-9223372036854775807", "-9223372036854775808", -1},
        {"Unknown", "1.4.0", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(CompareVer(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

TEST(FirstVersion, LeftmostMatchTakesUpToFourNumbers) {
    const struct {
        std::string text;
        std::optional<std::string> version;
    } cases[] = {
        {"nginx-1.18.0-1.el7.ngx.x86_64.rpm", "1.18.0"},
        {"1.2.3.4.5", "1.2.3.4"},
        {"1.2", "1.2"},
        {"v10.20.30", "10.20.30"},
        {"rabbitmq-server_3.8.9-1_all.deb", "3.8.9"},
        {"openjdk version \"1.8.0_292\"", "1.8.0"},
        {"esl-erlang 1:23.3.4.11-1", "23.3.4.11"},
        {"1. 2.3", "2.3"},
        {"a1.b2.3", "2.3"},
        {"1.2.", "1.2"},
        {"", std::nullopt},
        {"no version", std::nullopt},
        {"1.", std::nullopt},
        {".5", std::nullopt},
        {"1 . 2", std::nullopt},
        {"\xD9\xA1.\xD9\xA2", std::nullopt},  // Arabic-Indic digits are not \d
    };
    for (const auto& c : cases) EXPECT_EQ(FirstVersion(c.text), c.version) << c.text;
}

}  // namespace
}  // namespace zelk::ops
