#include "driver/rabbitmq_config.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/json_file.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::driver {
namespace {

class JSONFileTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
    const std::string path_ = dir_ / "rabbitmq.json";
};

TEST_F(JSONFileTest, ReadsAnObject) {
    test::Spit(path_, R"({"username": "admin", "port": 5672, "tls": {"on": true}})");
    JSONFileResult result = readJSONFile(path_);
    ASSERT_FALSE(result.error) << result.error.text();
    EXPECT_EQ(result.values.size(), 3u);
    EXPECT_EQ(result.values.at("username"), "admin");
    EXPECT_EQ(result.values.at("port"), 5672);
    EXPECT_EQ(result.values.at("tls").at("on"), true);
}

TEST_F(JSONFileTest, NullIsAnEmptyObject) {
    test::Spit(path_, "null\n");
    JSONFileResult result = readJSONFile(path_);
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.values.empty());
}

TEST_F(JSONFileTest, FailuresComeBackWithNoValues) {
    struct Case {
        std::string content;
        std::string error;
    };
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
        JSONFileResult result = readJSONFile(path_);
        EXPECT_EQ(result.error.text(), c.error) << c.content;
        EXPECT_TRUE(result.values.empty());
    }
    const std::string missing = dir_ / "etc/rabbitmq.json";
    EXPECT_EQ(readJSONFile(missing).error.text(), "open " + missing + ": no such file or directory");
    const std::string directory = dir_.path().string();
    EXPECT_EQ(readJSONFile(directory).error.text(), "read " + directory + ": is a directory");
}

TEST(DecodeRabbitmqSettings, TakesTheThreeStringsAndNamesTheClusterZelk) {
    JSONObject values{{"username", "admin"}, {"password", "p@ss"}, {"vhost", ""}, {"cluster", "other"}, {"port", 1}};
    RabbitmqResult result = decodeRabbitmqSettings(values);
    ASSERT_FALSE(result.error) << result.error.text();
    EXPECT_EQ(result.rabbitmq, (model::Rabbitmq{"admin", "p@ss", "", "zelk"}));
}

TEST(DecodeRabbitmqSettings, AMissingOrNonStringValueFails) {
    struct Case {
        JSONObject values;
        std::string error;
    };
    const Case cases[] = {
        {{}, "\"username\" is missing"},
        {{{"username", "a"}, {"vhost", "vk"}}, "\"password\" is missing"},
        {{{"username", "a"}, {"password", 42}, {"vhost", "vk"}}, "\"password\" is not a string but number"},
        {{{"username", "a"}, {"password", "p"}, {"vhost", nullptr}}, "\"vhost\" is not a string but null"},
        {{{"username", nlohmann::json::array()}, {"password", "p"}, {"vhost", "vk"}},
         "\"username\" is not a string but array"},
    };
    for (const auto& c : cases) {
        RabbitmqResult result = decodeRabbitmqSettings(c.values);
        EXPECT_EQ(result.error.text(), c.error);
        EXPECT_EQ(result.rabbitmq, model::Rabbitmq());
    }
}

}  // namespace
}  // namespace zelk::driver
