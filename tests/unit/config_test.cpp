/*
 * Tests DecodeZELKConfig, which turns YAML text into a model::ZELKConfig. The uid, rabbitmq, zelk
 * and telemetry keys fill their records, with telemetry going to the Ping field. Every key is
 * optional and keys the records lack are ignored. Text fields take a scalar exactly as written,
 * and telemetry takes YAML 1.1 booleans. A value of the wrong shape, a merge key, a duplicate key
 * or a syntax error fails the whole document, with a message that names the line and the dotted
 * key path.
 */
#include "driver/config.h"

#include <gtest/gtest.h>

namespace zelk::driver {
namespace {

using model::ZELKConfig;

// On failure this reports the error text and returns a default config, so the caller's comparison
// fails instead of the test stopping on a missing value.
ZELKConfig Decoded(const std::string& text) {
    Result<ZELKConfig> config = DecodeZELKConfig(text);
    EXPECT_TRUE(config) << text << "\n" << config.error().text();
    return config.value_or(ZELKConfig());
}

TEST(DecodeZELKConfig, ReadsEveryKeyOfTheLayout) {
    ZELKConfig config = Decoded(R"(uid: 7b1c
rabbitmq:
  username: admin
  password: s3cret
  vhost: vk
  cluster: zelk
zelk:
  home: /opt/norvalis/zelk
  data: /data/norvalis/zelk
  log: /var/log/norvalis/zelk
  owner: zelk
  username: admin
  password: qelto
  launcher_services:
    - collector_vk
    - forwarder_vk
  tools:
    - tools_vk
telemetry: true
)");
    ZELKConfig want;
    want.UID = "7b1c";
    // The Rabbitmq fields are in this order: username, password, vhost, cluster.
    want.RabbitMQ = {"admin", "s3cret", "vk", "zelk"};
    // The ZELK fields are in layout order: home, data, log, owner, username, password,
    // launcher_services, tools.
    want.ZELK = {"/opt/norvalis/zelk",
                 "/data/norvalis/zelk",
                 "/var/log/norvalis/zelk",
                 "zelk",
                 "admin",
                 "qelto",
                 {"collector_vk", "forwarder_vk"},
                 {"tools_vk"}};
    // The telemetry key fills the field named Ping.
    want.Ping = true;
    EXPECT_EQ(config, want);
}

TEST(DecodeZELKConfig, EveryKeyIsOptional) {
    // An empty text, a comment alone, a bare null, a bare document marker, and sections that are
    // null or an empty mapping all decode to the default config.
    for (const char* text : {"", "# nothing but a comment\n", "~\n", "---\n", "zelk:\nrabbitmq:\n", "zelk: {}\n"}) {
        EXPECT_EQ(Decoded(text), ZELKConfig()) << text;
    }
}

// Unknown keys are ignored at any depth and with any value. A quoted "<<" is an ordinary key
// rather than a merge key, so rabbitmq stays default.
TEST(DecodeZELKConfig, KeysTheRecordsLackAreIgnored) {
    ZELKConfig config = Decoded(R"(extra: [1, {a: b}]
zelk:
  home: /opt/z
  port: {nested: true}
rabbitmq:
  host: local
  "<<": {username: quoted, so no merge key}
? [complex, key]
: value
)");
    EXPECT_EQ(config.ZELK.Home, "/opt/z");
    EXPECT_EQ(config.RabbitMQ, model::Rabbitmq());
}

// Scalars are never resolved as numbers or booleans: "007", "0x1F" and "yes" keep their spelling.
// Quotes and escapes are undone and tags do not change the text. Only an untagged, unquoted null
// form (~, null, NULL) or the !!null tag gives ""; "nUll" is no null form and stays as written.
TEST(DecodeZELKConfig, TextTakesAnyScalarInItsWrittenForm) {
    struct Case {
        const char* value;
        std::string text;
    };
    const Case cases[] = {
        {"yes", "yes"},
        {"1.50", "1.50"},
        {"0x1F", "0x1F"},
        {"007", "007"},
        {"true", "true"},
        {"'it''s'", "it's"},
        {"\"a\\tb\"", "a\tb"},
        // A NUL, which a program argument would cut short: the value checks refuse it.
        {"\"br\\0oker\"", std::string("br\0oker", 7)},
        {"\"~\"", "~"},
        {"'null'", "null"},
        {"!!str ~", "~"},
        {"!!int 5", "5"},
        {"!custom x", "x"},
        {"nUll", "nUll"},
        {"\"\"", ""},
        {"~", ""},
        {"null", ""},
        {"NULL", ""},
        {"", ""},
        {"!!null", ""},
        {"|\n    a\n    b\n", "a\nb\n"},
        {">\n    a\n    b\n", "a b\n"},
    };
    for (const auto& c : cases) {
        // Each value is decoded as zelk.password, so every case goes through the same text field.
        std::string text = std::string("zelk:\n  password: ") + c.value + "\n";
        EXPECT_EQ(Decoded(text).ZELK.Password, c.text) << text;
    }
}

TEST(DecodeZELKConfig, ListsTakeScalarItemsAndNullIsEmpty) {
    // List items are scalars kept as text, so the 2 becomes "2".
    EXPECT_EQ(Decoded("zelk:\n  tools: [a, 2, 'c']\n").ZELK.Tools, (std::vector<std::string>{"a", "2", "c"}));
    // A null list and an empty flow list both give an empty vector.
    EXPECT_EQ(Decoded("zelk:\n  tools: ~\n").ZELK.Tools, std::vector<std::string>());
    EXPECT_EQ(Decoded("zelk:\n  tools: []\n").ZELK.Tools, std::vector<std::string>());
    // An item with no value becomes "", not a dropped item.
    EXPECT_EQ(Decoded("zelk:\n  launcher_services:\n    - a\n    -\n").ZELK.LauncherServices,
              (std::vector<std::string>{"a", ""}));
}

TEST(DecodeZELKConfig, TelemetryReadsYaml11Booleans) {
    // These are the YAML 1.1 true words, each accepted in lower, capitalised and upper case.
    for (const char* word : {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON", "!!bool yes"}) {
        EXPECT_TRUE(Decoded(std::string("telemetry: ") + word + "\n").Ping) << word;
    }
    // A null or empty value is false. The error cases below show that 1, a quoted 'yes' and the
    // mixed case "tRue" are refused.
    for (const char* word : {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF", "~", ""}) {
        EXPECT_FALSE(Decoded(std::string("telemetry: ") + word + "\n").Ping) << word;
    }
}

TEST(DecodeZELKConfig, AliasesResolve) {
    // An alias decodes to the text of the scalar its anchor marks.
    model::ZELK zelk = Decoded("zelk:\n  home: &dir /opt/z\n  data: *dir\n").ZELK;
    EXPECT_EQ(zelk.Data, "/opt/z");
}

// Each message starts "yaml: line N". Syntax errors also give a column, a list item is named "key
// item", and a duplicate key names the line of its first use.
TEST(DecodeZELKConfig, ValuesThatDoNotFitTheLayoutFailTheDocument) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"zelk:\n  home:\n    a: b\n", "yaml: line 3: \"zelk.home\" must be text, not a mapping"},
        {"zelk:\n  home: [a]\n", "yaml: line 2: \"zelk.home\" must be text, not a list"},
        {"uid: {a: 1}\n", "yaml: line 1: \"uid\" must be text, not a mapping"},
        {"rabbitmq:\n  vhost: [vk]\n", "yaml: line 2: \"rabbitmq.vhost\" must be text, not a list"},
        {"zelk:\n  tools: tools_vk\n", "yaml: line 2: \"zelk.tools\" must be a list, not text"},
        {"zelk:\n  launcher_services: {a: b}\n",
         "yaml: line 2: \"zelk.launcher_services\" must be a list, not a mapping"},
        {"zelk:\n  tools:\n    - [a]\n", "yaml: line 3: \"zelk.tools item\" must be text, not a list"},
        {"zelk: /opt\n", "yaml: line 1: \"zelk\" must be a mapping, not text"},
        {"rabbitmq: [a]\n", "yaml: line 1: \"rabbitmq\" must be a mapping, not a list"},
        {"- a\n- b\n", "yaml: line 1: the document must be a mapping, not a list"},
        {"just text\n", "yaml: line 1: the document must be a mapping, not text"},
        {"telemetry: 1\n",
         "yaml: line 1: \"telemetry\" must be a boolean (true or false, yes or no, on or off), not \"1\""},
        {"telemetry: 'yes'\n",
         "yaml: line 1: \"telemetry\" must be a boolean (true or false, yes or no, on or off), not \"yes\""},
        {"telemetry: tRue\n",
         "yaml: line 1: \"telemetry\" must be a boolean (true or false, yes or no, on or off), not \"tRue\""},
        {"telemetry: [yes]\n",
         "yaml: line 1: \"telemetry\" must be a boolean (true or false, yes or no, on or off), not a list"},
        {"zelk: {home: /a\n", "yaml: line 2, column 1: end of map flow not found"},
        {"zelk:\n  home: /a\n   data: b: c\n", "yaml: line 3, column 8: illegal map value"},
        {"zelk:\n  home: '/a", "yaml: line 2, column 12: illegal EOF in scalar"},
        // A merge key would bring in values the decoder never copies, and the
        // run would go on without them.
        {"defaults: &d\n  owner: zelk\n  home: /opt/z\nzelk:\n  <<: *d\n  data: /data/z\n",
         "yaml: line 5: merge keys (\"<<\") are not supported"},
        {"base: &b {username: admin}\nrabbitmq:\n  vhost: vk\n  << : *b\n",
         "yaml: line 4: merge keys (\"<<\") are not supported"},
        {"uid: x\n<<: {telemetry: true}\n", "yaml: line 2: merge keys (\"<<\") are not supported"},
        {"zelk: {home: /a, !!merge <<: {owner: z}}\n", "yaml: line 1: merge keys (\"<<\") are not supported"},
        // Which of two values was meant cannot be told; a second section
        // would be merged into the first key by key.
        {"zelk:\n  home: /a\n  home: /b\n", "yaml: line 3: duplicate key \"zelk.home\" (first on line 2)"},
        {"zelk:\n  home: /a\nuid: x\nzelk:\n  data: /d\n", "yaml: line 4: duplicate key \"zelk\" (first on line 1)"},
        {"telemetry: no\ntelemetry: yes\n", "yaml: line 2: duplicate key \"telemetry\" (first on line 1)"},
        {"rabbitmq: {vhost: a,\n  \"vhost\": b}\n", "yaml: line 2: duplicate key \"rabbitmq.vhost\" (first on line 1)"},
        {"extra: 1\nextra: 2\n", "yaml: line 2: duplicate key \"extra\" (first on line 1)"},
    };
    // A document with any one of these faults must not decode, and its message must match exactly.
    for (const auto& c : cases) {
        Result<ZELKConfig> config = DecodeZELKConfig(c.text);
        EXPECT_FALSE(config) << c.text;
        EXPECT_EQ(config.error().text(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace zelk::driver
