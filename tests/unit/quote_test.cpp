#include "ops/quote.h"

#include <gtest/gtest.h>

namespace zelk::ops {
namespace {

TEST(Quote, EscapesLikeGoQuote) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Install", "\"Install\""},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
        {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
        {"héllo ⠋", "\"héllo ⠋\""},
        {"\xff", "\"\\xff\""},
        {"\xc3", "\"\\xc3\""},
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        {"\xc2\x85", "\"\\u0085\""},
        {"\xe2\x80\xa8", "\"\\u2028\""},
        {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
        // Spaces other than the ASCII blank, format characters and
        // unassigned code points do not print either.
        {"a\xc2\xa0"
         "b",
         "\"a\\u00a0b\""},
        {"\xd8\x9c", "\"\\u061c\""},
        {"\xe2\x80\x83\xe3\x80\x80", "\"\\u2003\\u3000\""},
        {"\xcd\xb8", "\"\\u0378\""},
        {"\xf0\xaf\xbf\xbe", "\"\\U0002fffe\""},
        {"\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},
        {"\xe2\x82\xac\xcc\x81\xf0\x9f\x98\x80", "\"\xe2\x82\xac\xcc\x81\xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

// C0, DEL and C1 controls, C1 as UTF-8 or as a byte outside UTF-8, are
// quoted; the same bytes inside a UTF-8 character, and other characters
// that are not UTF-8, are not controls.
TEST(PlainOrQuoted, QuotesTextWithAControlCharacter) {
    const struct {
        std::string in;
        bool control;
        std::string shown;
    } cases[] = {
        {"/opt/zelk", false, "/opt/zelk"},
        {"héllo €", false, "héllo €"},
        {"a\xc2\xa0"
         "b",
         false,
         "a\xc2\xa0"
         "b"},
        {"\xff\xe9", false, "\xff\xe9"},
        {"a\tb", true, "\"a\\tb\""},
        {"\x1b[8m", true, "\"\\x1b[8m\""},
        {"a\x7f", true, "\"a\\x7f\""},
        {"1.4.2\xc2\x9b", true, "\"1.4.2\\u009b\""},
        {"\xc2\x80", true, "\"\\u0080\""},
        {"1.4.2\x9b", true, "\"1.4.2\\x9b\""},
        {"\x80", true, "\"\\x80\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasControlChar(c.in), c.control) << c.in;
        EXPECT_EQ(PlainOrQuoted(c.in), c.shown) << c.in;
    }
}

}  // namespace
}  // namespace zelk::ops
