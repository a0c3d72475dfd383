/*
 * Tests the installer's command-line surface: the usage text byte for byte, the global switches
 * that come before the command word, the exact command words, and each command's switch set, whose
 * defaults are taken from a configuration. Each case builds a fresh switch holder and parses an
 * argument vector through its set. It then reads the parsed values from the holder's fields and
 * the leftover words from the ParseResult. Status 2 is used both for a help request and for a
 * refused switch, so cases also compare the output to tell them apart.
 */
#include "driver/switches.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "driver/usage.h"

namespace zelk::driver {
namespace {

using Args = std::vector<std::string>;

// Every field gets a distinct value, so a test can see which field became which switch's default.
// The two password values let the help test prove that neither is printed.
model::ZELKConfig ShippedConfig() {
    model::ZELKConfig config;
    config.RabbitMQ = {"admin", "broker-pw", "vk", "zelk"};
    config.ZELK = {"/opt/norvalis/zelk", "/data/norvalis/zelk", "/var/log/norvalis/zelk", "zelk", "admin", "qelto",
                   {"collector_vk"},     {"tools_vk"}};
    return config;
}

TEST(Usage, IsTheWholeTextByteForByte) {
    // A tab, not blanks, follows the four blanks that lead the descriptions
    // of -clean and -force.
    constexpr std::string_view kWhole =
        R"(Usage:
  ./installer [ install | upgrade | remove ] [flags]

Where flags include:
    -h  Print this help message and exit

    -v  Print the Zelk version and exit

    -verbose <debug|info|warn|error>
        The installer output level (default is "info")

Used with install command:
    -http
        Enable the HTTP (80) port (default is HTTPS/443 only)

    -amqp
        Enable the RabbitMQ Management UI. Must use -rabbitmq.password to set the RabbitMQ password.
        To access the RabbitMQ Management console use: https://<hostname>/amqp/.

    # Zelk configuration:
    -zelk.owner <user>
        The user that owns the Zelk application and data directories (default is "zelk")

    -zelk.home <path>
        The Zelk installation directory (default is "/opt/norvalis/zelk")

    -zelk.data <path>
        The Zelk data directory (default is "/data/norvalis/zelk")

    -zelk.log <path>
        The Zelk log directory (default is "/var/log/norvalis/zelk")

    -zelk.username <user-name>
        The Zelk administrator user name (default is "admin")

    -zelk.password <password>
        The Zelk administrator password (default is "qelto")

    # RabbitMQ configuration:
    -rabbitmq.username <user-name>
        The RabbitMQ user name (default is "admin")

    -rabbitmq.password <password>
        The RabbitMQ password (by default the password is randomly generated)

    -rabbitmq.cluster <cluster>
        The RabbitMQ cluster name (default is "zelk")

    -rabbitmq.vhost <vhost>
        The RabbitMQ Virtual Host used by Zelk (default is "vk")

Used with remove command:
    -clean
    )"
        "\t"
        R"(Delete the Zelk event archives and log files during removal (by default, the Zelk data is retained)

    -force
    )"
        "\t"
        R"(Attempt to remove Zelk without checking the version

)";
    // Pins the expected literal's own length, so an edit that changes the literal shows up as a
    // failure separate from a change in UsageText.
    ASSERT_EQ(kWhole.size(), 1778u);
    std::string_view text = UsageText();
    EXPECT_EQ(text, kWhole);
    // Exactly two tabs, one before the -clean description and one before the -force description;
    // the rest of the indentation is blanks.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 2);

    ::testing::internal::CaptureStderr();
    // usage() prints the same text to standard error, so the captured stream must equal the
    // literal with nothing added.
    usage();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kWhole);
}

// Both single and double dashes are accepted, and a later "-version=false" clears an earlier "-v",
// so the last setting wins. Parsing stops at the first word that is not a switch, so in the last
// case "-v" after "install" is left in rest and version stays false.
TEST(GlobalSwitches, ShortAndLongFormsShareOneValue) {
    struct Case {
        Args args;
        bool version, versions, ping;
        Args rest;
    };
    const Case cases[] = {
        {{"install"}, false, false, false, {"install"}},
        {{"-v"}, true, false, false, {}},
        {{"--version", "install"}, true, false, false, {"install"}},
        {{"-v", "-version=false", "install"}, false, false, false, {"install"}},
        {{"-V"}, false, true, false, {}},
        {{"-versions"}, false, true, false, {}},
        {{"-p"}, false, false, true, {}},
        {{"-ping"}, false, false, true, {}},
        {{"-v", "-p"}, true, false, true, {}},
        {{"install", "-v"}, false, false, false, {"install", "-v"}},
    };
    for (const auto& c : cases) {
        GlobalSwitches g;
        // g.set writes into g's own fields, so the checks below read g after the parse rather than
        // the result.
        ParseResult result = g.set.Parse(c.args);
        std::string shown = ::testing::PrintToString(c.args);
        EXPECT_TRUE(result.ok()) << shown;
        EXPECT_EQ(g.version, c.version) << shown;
        EXPECT_EQ(g.versions, c.versions) << shown;
        EXPECT_EQ(g.ping, c.ping) << shown;
        // result.args holds the words left after parsing stopped, starting with the command word.
        EXPECT_EQ(result.args, c.rest) << shown;
    }
}

// -h returns status 2 and the whole usage text. An unknown switch also returns status 2, with the
// "flag provided but not defined" line before the same text. -verbose is a command switch, so it
// is refused when it comes before the command word.
TEST(GlobalSwitches, HelpIsTheUsageText) {
    GlobalSwitches g;
    ParseResult help = g.set.Parse({"-h"});
    EXPECT_EQ(help.status, 2);
    EXPECT_EQ(help.output, UsageText());

    GlobalSwitches g2;
    ParseResult refused = g2.set.Parse({"-verbose", "debug", "install"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.output, "flag provided but not defined: -verbose\n" + std::string(UsageText()));
}

// Only the three exact lower-case words map to a command. Other case, a trailing blank, the empty
// string, a switch or a different word all give nullopt.
TEST(CommandWords, AreExactAndLowerCase) {
    EXPECT_EQ(CommandFromWord("remove"), CommandNumber::kRemove);
    EXPECT_EQ(CommandFromWord("install"), CommandNumber::kInstall);
    EXPECT_EQ(CommandFromWord("upgrade"), CommandNumber::kUpgrade);
    for (const char* word : {"Install", "INSTALL", "install ", "", "-v", "uninstall"}) {
        EXPECT_EQ(CommandFromWord(word), std::nullopt) << word;
    }
}

// An empty argument list parses successfully and leaves every field at the configuration's value.
// verbose starts at "info", and http and amqp start false.
TEST(InstallSwitches, DefaultsComeFromTheConfigurationFile) {
    CommandSwitches s(CommandNumber::kInstall, ShippedConfig());
    ASSERT_TRUE(s.set.Parse({}).ok());
    EXPECT_EQ(s.verbose, "info");
    EXPECT_FALSE(s.http);
    EXPECT_FALSE(s.amqp);
    model::ZELK want{"/opt/norvalis/zelk", "/data/norvalis/zelk", "/var/log/norvalis/zelk", "zelk", "admin", "qelto"};
    EXPECT_EQ(s.zelk, want);
    EXPECT_EQ(s.rabbitmq, (model::Rabbitmq{"admin", "broker-pw", "vk", "zelk"}));
}

// Mixes the "=value" form, the separate-value form and the double-dash form. Parsing stops at
// "extra", so "-force" after it is returned unparsed rather than refused, even though install does
// not define it.
TEST(InstallSwitches, SwitchesOverrideTheFile) {
    CommandSwitches s(CommandNumber::kInstall, ShippedConfig());
    ParseResult result = s.set.Parse({"-verbose=debug",
                                      "-http",
                                      "--amqp",
                                      "-zelk.owner",
                                      "nrvl",
                                      "-zelk.home=/srv/z",
                                      "-zelk.data",
                                      "/d",
                                      "-zelk.log",
                                      "/l",
                                      "-zelk.username",
                                      "root",
                                      "-zelk.password",
                                      "pw",
                                      "-rabbitmq.username",
                                      "mq",
                                      "-rabbitmq.password",
                                      "mqpw",
                                      "-rabbitmq.vhost",
                                      "v2",
                                      "-rabbitmq.cluster",
                                      "c2",
                                      "extra",
                                      "-force"});
    ASSERT_TRUE(result.ok()) << result.output;
    // Both words after the stop come back in their original order.
    EXPECT_EQ(result.args, (Args{"extra", "-force"}));
    EXPECT_EQ(s.verbose, "debug");
    EXPECT_TRUE(s.http);
    EXPECT_TRUE(s.amqp);
    EXPECT_EQ(s.zelk, (model::ZELK{"/srv/z", "/d", "/l", "nrvl", "root", "pw"}));
    EXPECT_EQ(s.rabbitmq, (model::Rabbitmq{"mq", "mqpw", "v2", "c2"}));
}

// Help lists the switches in alphabetical order, with "string" after each valued switch. For both
// passwords it prints "[not shown]" instead of the default.
TEST(InstallSwitches, HelpListsEverySwitchAndHidesThePasswords) {
    CommandSwitches s(CommandNumber::kInstall, ShippedConfig());
    ParseResult result = s.set.Parse({"-h"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output,
              "Usage of install:\n"
              "  -amqp\n"
              "    \tEnable RabbitMQ Management UI. Use -rabbitmq.password to set the RabbitMQ password.\n"
              "  -http\n"
              "    \tEnable HTTP (80) port\n"
              "  -rabbitmq.cluster string\n"
              "    \tThe RabbitMQ cluster name (default \"zelk\")\n"
              "  -rabbitmq.password string\n"
              "    \tThe RabbitMQ user password (default [not shown])\n"
              "  -rabbitmq.username string\n"
              "    \tThe RabbitMQ user name (default \"admin\")\n"
              "  -rabbitmq.vhost string\n"
              "    \tThe RabbitMQ Virtual Host used by Zelk (default \"vk\")\n"
              "  -verbose string\n"
              "    \tEnable verbose output (default \"info\")\n"
              "  -zelk.data string\n"
              "    \tThe Norvalis data directory (default \"/data/norvalis/zelk\")\n"
              "  -zelk.home string\n"
              "    \tThe Norvalis installation directory (default \"/opt/norvalis/zelk\")\n"
              "  -zelk.log string\n"
              "    \tThe Norvalis log directory (default \"/var/log/norvalis/zelk\")\n"
              "  -zelk.owner string\n"
              "    \tThe Norvalis file system owner name (default \"zelk\")\n"
              "  -zelk.password string\n"
              "    \tThe Zelk Portal administrator user password (default [not shown])\n"
              "  -zelk.username string\n"
              "    \tThe Zelk Portal administrator user name (default \"admin\")\n");
    // Confirms that neither configured password value appears anywhere in the help, not only on
    // the password lines.
    EXPECT_EQ(result.output.find("qelto"), std::string::npos);
    EXPECT_EQ(result.output.find("broker-pw"), std::string::npos);
}

// With an empty configuration, string switches whose default is empty omit the "(default ...)"
// part entirely, passwords included.
TEST(InstallSwitches, EmptyDefaultsAreNotShown) {
    CommandSwitches s(CommandNumber::kInstall, model::ZELKConfig());
    std::string help = s.set.Help();
    EXPECT_NE(help.find("  -zelk.home string\n    \tThe Norvalis installation directory\n"), std::string::npos);
    EXPECT_NE(help.find("  -zelk.password string\n    \tThe Zelk Portal administrator user password\n"),
              std::string::npos);
}

// Upgrade defines only -verbose. A refused switch is followed by this command's own help, not by
// the global usage text.
TEST(UpgradeSwitches, OnlyVerbose) {
    CommandSwitches s(CommandNumber::kUpgrade, ShippedConfig());
    EXPECT_EQ(s.set.Help(),
              "Usage of upgrade:\n"
              "  -verbose string\n"
              "    \tEnable verbose output (default \"info\")\n");
    ParseResult refused = s.set.Parse({"-http"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.output, "flag provided but not defined: -http\n" + s.set.Help());
}

TEST(RemoveSwitches, CleanAndForce) {
    CommandSwitches s(CommandNumber::kRemove, ShippedConfig());
    EXPECT_EQ(s.set.Help(),
              "Usage of remove:\n"
              "  -clean\n"
              "    \tDelete the Zelk event archives and log files during removal (by default, the Zelk data is "
              "retained)\n"
              "  -force\n"
              "    \tAttempt to remove Zelk without checking the version\n"
              "  -verbose string\n"
              "    \tEnable verbose output (default \"info\")\n");
    // "-force=true" sets a boolean through the "=" form. The verbose value is stored as given:
    // "WARN" keeps its upper case.
    ASSERT_TRUE(s.set.Parse({"-clean", "-force=true", "-verbose", "WARN"}).ok());
    EXPECT_TRUE(s.clean);
    EXPECT_TRUE(s.force);
    EXPECT_EQ(s.verbose, "WARN");
    // Global switches are valid only before the command word.
    CommandSwitches again(CommandNumber::kRemove, ShippedConfig());
    // -v is a global switch, so a remove switch set refuses it with status 2.
    EXPECT_EQ(again.set.Parse({"-v"}).status, 2);
}

}  // namespace
}  // namespace zelk::driver
