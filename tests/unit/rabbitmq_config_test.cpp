/*
 * Tests reading a JSON file into an object and decoding broker settings from such an object.
 * readJSONFile runs on a file in a per-test temporary directory: an object comes back, and a
 * literal null becomes an empty object. Non-object, malformed, too deeply nested, missing or
 * directory input yields only an error text. DecodeRabbitmqSettings runs on in-memory objects and
 * needs three string fields.
 */
#include "driver/rabbitmq_config.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/json_file.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::driver {
namespace {

// path_ is built from dir_, which works only because members initialise in declaration order and
// dir_ comes first.
class JSONFileTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
    const std::string path_ = dir_ / "rabbitmq.json";
};

TEST_F(JSONFileTest, ReadsAnObject) {
    test::Spit(path_, R"({"username": "admin", "port": 5672, "tls": {"on": true}})");
    Result<JSONObject> values = readJSONFile(path_);
    ASSERT_TRUE(values) << values.error().text();
    // Only top-level members count, so the nested tls object is one of the three.
    EXPECT_EQ(values->size(), 3u);
    EXPECT_EQ(values->at("username"), "admin");
    EXPECT_EQ(values->at("port"), 5672);
    EXPECT_EQ(values->at("tls").at("on"), true);
}

TEST_F(JSONFileTest, NullIsAnEmptyObject) {
    // A literal null is not an object, yet it reads as an empty object rather than an error.
    test::Spit(path_, "null\n");
    Result<JSONObject> values = readJSONFile(path_);
    ASSERT_TRUE(values) << values.error().text();
    EXPECT_TRUE(values->empty());
}

TEST_F(JSONFileTest, FailuresComeBackWithNoValues) {
    struct Case {
        std::string content;
        std::string error;
    };
    // Arrays and strings parse but are refused as objects. The 13-byte cut-off text fails at
    // column 14, one past its end. In the deep case, column 513 is the 500th '[' after that same
    // 13-byte prefix: counting the outer object, this is where the depth first goes past 500.
    const Case cases[] = {
        {"[1, 2]", "json: cannot decode array as an object"},
        {"\"text\"", "json: cannot decode string as an object"},
        {"",
         "json: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
         "expected '[', '{', or a literal"},
        {"{\"username\": ",
         "json: parse error at line 1, column 14: syntax error while parsing value - unexpected "
         "end of input; expected '[', '{', or a literal"},
        {"{\"username\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
         "json: parse error at line 1, column 513: nesting deeper than 500 levels"},
    };
    for (const auto& c : cases) {
        test::Spit(path_, c.content);
        Result<JSONObject> values = readJSONFile(path_);
        EXPECT_FALSE(values) << c.content;
        EXPECT_EQ(values.error().text(), c.error) << c.content;
    }
    // A missing parent directory fails at open, while a directory opens and then fails at read.
    const std::string missing = dir_ / "etc/rabbitmq.json";
    EXPECT_EQ(readJSONFile(missing).error().text(), "open " + missing + ": no such file or directory");
    const std::string directory = dir_.path().string();
    EXPECT_EQ(readJSONFile(directory).error().text(), "read " + directory + ": is a directory");
}

TEST(DecodeRabbitmqSettings, TakesTheThreeStringsAndNamesTheClusterZelk) {
    // Extra keys such as cluster and port are ignored, and an empty vhost is still a string, so it
    // is accepted. The cluster always comes out as zelk.
    JSONObject values{{"username", "admin"}, {"password", "p@ss"}, {"vhost", ""}, {"cluster", "other"}, {"port", 1}};
    Result<model::Rabbitmq> settings = DecodeRabbitmqSettings(values);
    ASSERT_TRUE(settings) << settings.error().text();
    EXPECT_EQ(*settings, (model::Rabbitmq{"admin", "p@ss", "", "zelk"}));
}

TEST(DecodeRabbitmqSettings, AMissingOrNonStringValueFails) {
    struct Case {
        JSONObject values;
        std::string error;
    };
    // An empty object reports username, the first field checked. A value of the wrong type names
    // the JSON type that was found, including null.
    const Case cases[] = {
        {{}, "\"username\" is missing"},
        {{{"username", "a"}, {"vhost", "vk"}}, "\"password\" is missing"},
        {{{"username", "a"}, {"password", 42}, {"vhost", "vk"}}, "\"password\" is not a string but number"},
        {{{"username", "a"}, {"password", "p"}, {"vhost", nullptr}}, "\"vhost\" is not a string but null"},
        {{{"username", nlohmann::json::array()}, {"password", "p"}, {"vhost", "vk"}},
         "\"username\" is not a string but array"},
    };
    for (const auto& c : cases) {
        Result<model::Rabbitmq> settings = DecodeRabbitmqSettings(c.values);
        EXPECT_FALSE(settings);
        EXPECT_EQ(settings.error().text(), c.error);
    }
}

}  // namespace
}  // namespace zelk::driver
