/*
 * Tests of the version helpers: CompareVer's ordering, IsPlainVersion's shape check and
 * FirstVersion's pick of a version out of free text. Each is driven by a table of cases.
 * FirstVersion is also checked against versionPattern() on every short text over a small alphabet,
 * and on very long runs of digits.
 */
#include "ops/version.h"

#include <gtest/gtest.h>

namespace zelk::ops {
namespace {

// The sign runs opposite to a subtraction: -1 when the first string is newer ("1.10" vs "1.9"), 1
// when the second is. A missing part counts as zero, and so does a part that is not a number ("
// 1", "x", "+", "Unknown"). A leading sign is read. Values past the 64-bit range saturate, so 2^63
// ties with 2^63-1.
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

// The form of the package's own versions, and nothing a file name, a
// terminal or a program argument would take otherwise.
TEST(IsPlainVersion, NumbersJoinedByDotsOrDashes) {
    // Plain means runs of digits joined by single points or dashes, with no separator at either
    // end or doubled, and no other byte at all; the empty string is not plain.
    const struct {
        std::string version;
        bool plain;
    } cases[] = {
        {"3.2.0", true},      {"2.0.1-17", true},       {"1.4.3.7", true},    {"7", true},         {"", false},
        {"Unknown", false},   {"1.4.2\xc2\x9b", false}, {"1.4.2\x9b", false}, {"3.1/../x", false}, {"1.4.2 ", false},
        {"1.4.2-rc1", false}, {"-1.4", false},          {"1.4.", false},      {"1..4", false},     {"1.-4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPlainVersion(c.version), c.plain) << c.version;
}

// A version is the leftmost run of at least two numbers joined by single points, cut after the
// fourth number. A trailing point is dropped ("1.2." gives "1.2"), and a broken chain starts again
// at a later number ("1. 2.3" gives "2.3").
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

// The scan against the pattern itself, on every short text of digits,
// points and other characters.
TEST(FirstVersion, SameMatchAsThePattern) {
    const std::string alphabet = "12.x";
    for (std::size_t length = 0; length <= 7; ++length) {
        std::size_t count = 1;
        for (std::size_t i = 0; i < length; ++i) count *= alphabet.size();
        for (std::size_t n = 0; n < count; ++n) {
            std::string text;
            // Writes n in base four, lowest digit first: with length 2, n = 6 gives indices 2 then
            // 1, which is the text ".2".
            for (std::size_t i = 0, rest = n; i < length; ++i, rest /= alphabet.size()) {
                text += alphabet[rest % alphabet.size()];
            }
            std::smatch match;
            std::optional<std::string> want;
            if (std::regex_search(text, match, versionPattern())) want = match.str(0);
            ASSERT_EQ(FirstVersion(text), want) << text;
        }
    }
}

// std::regex needs a stack frame per character: 30,000 digits overflowed it.
TEST(FirstVersion, LongRunsOfDigits) {
    const std::string digits(30000, '7');
    // A single number is no version, however long.
    EXPECT_EQ(FirstVersion(digits), std::nullopt);
    EXPECT_EQ(FirstVersion("v" + digits + "." + digits + ".1.2.3"), digits + "." + digits + ".1.2");
    // The ". " breaks the first chain, so the match is the second and third runs.
    EXPECT_EQ(FirstVersion(digits + ". " + digits + "." + digits), digits + "." + digits);
}

}  // namespace
}  // namespace zelk::ops
