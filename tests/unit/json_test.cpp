#include "ops/json.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zelk::ops {
namespace {

using nlohmann::json;

// Keys sort by bytes, so "Z" precedes "a" and the multi-byte "é" comes last. Empty containers stay
// on one line as {} and [].
TEST(EncodeJson, LayoutSortsKeysAndIndentsByLevel) {
    json doc = json::parse(R"({"b": {"y": [1, {"k": true}], "x": {}}, "a": [], "c": null, "é": "last", "Z": false})");
    EXPECT_EQ(EncodeJson(doc, 4),
              "{\n"
              "    \"Z\": false,\n"
              "    \"a\": [],\n"
              "    \"b\": {\n"
              "        \"x\": {},\n"
              "        \"y\": [\n"
              "            1,\n"
              "            {\n"
              "                \"k\": true\n"
              "            }\n"
              "        ]\n"
              "    },\n"
              "    \"c\": null,\n"
              "    \"é\": \"last\"\n"
              "}");
    // The same layout with an indent of one space per level.
    EXPECT_EQ(EncodeJson(json::parse(R"({"b": [2], "a": {"c": 1}})"), 1),
              "{\n \"a\": {\n  \"c\": 1\n },\n \"b\": [\n  2\n ]\n}");
    EXPECT_EQ(EncodeJson(json::object(), 4), "{}");
    EXPECT_EQ(EncodeJson(json::parse("[]"), 4), "[]");
}

TEST(EncodeJson, StringEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", R"("plain text")"},
        {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
        {"<a&b>", R"("\u003ca\u0026b\u003e")"},
        {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
        {"\x7f é ✓ 😀", "\"\x7f é ✓ 😀\""},
        {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
        {"cut \xe2\x9c", "\"cut \xef\xbf\xbd\xef\xbf\xbd\""},
        {"surrogate \xed\xa0\x80", "\"surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& [text, want] : cases) {
        std::string out;
        AppendJsonString(out, text);
        EXPECT_EQ(out, want) << text;
    }
    // Object keys take the same escapes.
    json doc;
    doc["<k>"] = 1;
    EXPECT_EQ(EncodeJson(doc, 4), "{\n    \"\\u003ck\\u003e\": 1\n}");
}

// Numbers are written as plain digits from 1e-6 up to below 1e21 (1e20 is spelled out, 1e21
// becomes 1e+21), and with an exponent outside that range. Integers past 2^53 are rounded to a
// double, so 9007199254740993 comes back as ...992, and -0.0 keeps its sign as "-0".
TEST(EncodeJson, NumbersAreShortestDoublesWithExponentOnlyAtTheEnds) {
    const std::pair<const char*, const char*> cases[] = {
        {"17", "17"},
        {"-17", "-17"},
        {"2.50", "2.5"},
        {"0", "0"},
        {"0.1", "0.1"},
        {"1e21", "1e+21"},
        {"1e20", "100000000000000000000"},
        {"123456789e12", "123456789000000000000"},
        {"0.000001", "0.000001"},
        {"1e-7", "1e-7"},
        {"1.5e-10", "1.5e-10"},
        {"-2.5e300", "-2.5e+300"},
        {"12345678901234567890", "12345678901234567000"},
        {"9007199254740993", "9007199254740992"},
        {"-0.0", "-0"},
    };
    for (const auto& [input, want] : cases) {
        Result<json> parsed = ParseJson(input);
        ASSERT_TRUE(parsed) << input << ": " << parsed.error().text();
        EXPECT_EQ(EncodeJson(*parsed, 4), want) << input;
    }
}

// The error must not be empty and must not carry the library's "[json.exception" prefix. "1e999"
// overflows a double and is refused.
TEST(ParseJson, ErrorsCarryTheParserReasonOnly) {
    const char* cases[] = {"", "{", "{} x", "[1,]", "1e999", "{\"a\" 1}"};
    for (const char* input : cases) {
        Result<json> parsed = ParseJson(input);
        ASSERT_FALSE(parsed) << input;
        EXPECT_FALSE(parsed.error().text().empty()) << input;
        EXPECT_EQ(parsed.error().text().find("[json.exception"), std::string::npos) << parsed.error().text();
    }
    EXPECT_EQ(ParseJson("").error().text(),
              "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
              "expected '[', '{', or a literal");
}

// The replacement applies to keys too: the key that ends in the stray byte \xc3 is found with
// U+FFFD in its place.
TEST(ParseJson, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
    Result<json> parsed = ParseJson(
        "{\"name\": \"a\xff"
        "b\", \"k\xc3\": 1}");
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ((*parsed)["name"],
              "a\xef\xbf\xbd"
              "b");
    EXPECT_EQ((*parsed)["k\xef\xbf\xbd"], 1);
}

// The callback sees only top-level members, both values of the repeated "b" included. Nested
// members arrive inside their parent's value, as "a" shows.
TEST(ParseJson, MembersAreVisitedInTheOrderWritten) {
    std::vector<std::pair<std::string, std::string>> seen;
    Result<json> parsed =
        ParseJson(R"({"b": 1, "a": {"inner": [1, 2]}, "b": "two", "c": [], "d": null})",
                  [&](const std::string& key, const json& value) { seen.emplace_back(key, value.dump()); });
    ASSERT_TRUE(parsed);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"b", "1"}, {"a", R"({"inner":[1,2]})"}, {"b", "\"two\""}, {"c", "[]"}, {"d", "null"}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ((*parsed)["b"], "two");  // the last of a repeated key stands
}

// Nesting beyond a few hundred levels would overflow the stack in the
// copies and writes that follow a parse; such a document is a decode failure.
TEST(ParseJson, NestingDeeperThanTheLimitIsADecodeFailure) {
    auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    std::string objects;
    for (int i = 0; i < 501; ++i) objects += "{\"k\":";
    objects += "1" + std::string(501, '}');
    const struct {
        std::string text;
        std::string error;  // "" = parses
    } cases[] = {
        {arrays(500), ""},
        {"[\"" + std::string(600, '[') + "\"]", ""},  // brackets in a string do not count
        {arrays(501), "parse error at line 1, column 501: nesting deeper than 500 levels"},
        {arrays(150000), "parse error at line 1, column 501: nesting deeper than 500 levels"},
        {"\n " + objects, "parse error at line 2, column 2502: nesting deeper than 500 levels"},
    };
    for (const auto& c : cases) {
        Result<json> parsed = ParseJson(c.text, [](const std::string&, const json&) {});
        EXPECT_EQ(parsed.error().text(), c.error) << c.text.substr(0, 20);
    }
}

// 499 arrays plus one object make 500 levels, the deepest accepted. Encoding and re-parsing must
// give an equal value.
TEST(EncodeJson, ValueAtTheDepthLimitRoundTrips) {
    std::string text = std::string(499, '[') + "{\"a\": 1}" + std::string(499, ']');
    Result<json> parsed = ParseJson(text);
    ASSERT_TRUE(parsed) << parsed.error().text();
    Result<json> again = ParseJson(EncodeJson(*parsed, 4));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, *parsed);
}

// The parser alone would stop at a NUL as if the text ended there.
TEST(ParseJson, NulByteIsADecodeFailure) {
    using namespace std::string_literals;
    // The "s" literals keep the embedded NUL in the string. Column 16 is the NUL just after the
    // 15-character document. A NUL inside a string is refused as well.
    EXPECT_EQ(ParseJson("{\"version\":\"1\"}\0garbage"s).error().text(),
              "parse error at line 1, column 16: NUL byte outside a string");
    EXPECT_EQ(ParseJson("\0"s).error().text(), "parse error at line 1, column 1: NUL byte outside a string");
    EXPECT_FALSE(ParseJson("{\"version\":\"1\0\"}"s));
}

TEST(ParseJson, UnpairedSurrogateEscapesReadAsReplacementCharacters) {
    const struct {
        const char* text;
        const char* value;
    } cases[] = {
        {R"("\ud800")", "\xef\xbf\xbd"},
        {R"("\uDC00x")", "\xef\xbf\xbdx"},
        {R"("\ud800\ud800")", "\xef\xbf\xbd\xef\xbf\xbd"},
        {R"("\ud800\u0041")",
         "\xef\xbf\xbd"
         "A"},
        {R"("\udc00\ud800")", "\xef\xbf\xbd\xef\xbf\xbd"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("a\\ud800")", "a\\ud800"},
        {R"("\ud800\\")", "\xef\xbf\xbd\\"},
    };
    for (const auto& c : cases) {
        Result<json> parsed = ParseJson(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
        EXPECT_EQ(*parsed, c.value) << c.text;
    }
    EXPECT_FALSE(ParseJson(R"("\ud80")"));  // a short escape is still refused
}

}  // namespace
}  // namespace zelk::ops
