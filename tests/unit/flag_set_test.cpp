/*
 * Tests the FlagSet switch parser by registering a few switches on a small fixture, parsing
 * argument lists and checking the bound variables, the leftover arguments, the status and the
 * output text. One or two leading dashes mean the same, and parsing stops at the first argument
 * that is not a switch, or just after "--". Refusals and help requests both give status 2: a
 * refusal prints its error line and then the help, and a help request prints the help alone. The
 * help lists switches sorted by name with their defaults, unless SetHelp has replaced it.
 */
#include "driver/flag_set.h"

#include <gtest/gtest.h>

namespace zelk::driver {
namespace {

using Args = std::vector<std::string>;

// A small set with one switch of each kind and an alias pair.
struct Switches {
    // Each registration writes its default into the variable, which is why verbose reads "info"
    // before any parse. Both "v" and "version" bind the same bool, so whichever of them is given
    // last decides it.
    Switches() {
        set.BoolVar(http, "http", false, "Enable HTTP (80) port");
        set.StringVar(verbose, "verbose", "info", "Enable verbose output");
        set.BoolVar(version, "v", false, "Print the version and exit");
        set.BoolVar(version, "version", false, "Print the version and exit");
    }
    bool http = false;
    std::string verbose;
    bool version = false;
    FlagSet set{"demo"};
};

// Expected help for Switches, sorted by name. A one-letter boolean keeps its usage on the same
// line after a tab, while the others put it on the next line. A false boolean default is not
// shown, and a text switch shows "string" and its quoted default.
constexpr const char* kDemoHelp =
    "Usage of demo:\n"
    "  -http\n"
    "    \tEnable HTTP (80) port\n"
    "  -v\tPrint the version and exit\n"
    "  -verbose string\n"
    "    \tEnable verbose output (default \"info\")\n"
    "  -version\n"
    "    \tPrint the version and exit\n";

// Each case starts from a fresh Switches so that the defaults hold. A lone "-" and an empty string
// are not switches, so they stop parsing and stay in the rest. "--" stops parsing and is dropped.
// A later value overwrites an earlier one, so {"-http", "-http=false"} ends false.
TEST(FlagSet, ParsesSwitchesUntilTheFirstNonSwitch) {
    struct Case {
        Args args;
        bool http;
        std::string verbose;
        bool version;
        Args rest;
    };
    const Case cases[] = {
        {{}, false, "info", false, {}},
        {{"-http"}, true, "info", false, {}},
        {{"--http"}, true, "info", false, {}},
        {{"-verbose=debug"}, false, "debug", false, {}},
        {{"--verbose=debug"}, false, "debug", false, {}},
        {{"-verbose", "debug"}, false, "debug", false, {}},
        {{"--verbose", "warn", "x"}, false, "warn", false, {"x"}},
        {{"-verbose="}, false, "", false, {}},
        {{"-verbose=a=b"}, false, "a=b", false, {}},
        // A text switch takes the next argument whatever it looks like.
        {{"-verbose", "-http"}, false, "-http", false, {}},
        // A boolean never takes the next argument.
        {{"-http", "false"}, true, "info", false, {"false"}},
        {{"-verbose", "a", "-verbose", "b"}, false, "b", false, {}},
        {{"-http", "-http=false"}, false, "info", false, {}},
        {{"install", "-http"}, false, "info", false, {"install", "-http"}},
        {{"-http", "install", "extra", "-verbose", "x"}, true, "info", false, {"install", "extra", "-verbose", "x"}},
        {{"-", "-http"}, false, "info", false, {"-", "-http"}},
        {{"--", "-http"}, false, "info", false, {"-http"}},
        {{"-http", "--"}, true, "info", false, {}},
        {{""}, false, "info", false, {""}},
        // Two names, one value: the last one given wins.
        {{"-version"}, false, "info", true, {}},
        {{"-v", "-version=false"}, false, "info", false, {}},
        {{"-version=0", "-v"}, false, "info", true, {}},
    };
    for (const auto& c : cases) {
        Switches s;
        ParseResult result = s.set.Parse(c.args);
        // Renders the argument list so that a failing check names its input.
        std::string shown = ::testing::PrintToString(c.args);
        EXPECT_TRUE(result.ok()) << shown << result.output;
        EXPECT_EQ(result.output, "") << shown;
        EXPECT_EQ(s.http, c.http) << shown;
        EXPECT_EQ(s.verbose, c.verbose) << shown;
        EXPECT_EQ(s.version, c.version) << shown;
        EXPECT_EQ(result.args, c.rest) << shown;
    }
}

// Only these six spellings of each value are accepted; mixed case such as "tRUE" is refused in the
// next test. The second loop presets http to true so that the parse can be seen writing false.
TEST(FlagSet, BooleanValuesInThreeCases) {
    for (const char* word : {"1", "t", "T", "true", "True", "TRUE"}) {
        Switches s;
        EXPECT_TRUE(s.set.Parse({std::string("-http=") + word}).ok()) << word;
        EXPECT_TRUE(s.http) << word;
    }
    for (const char* word : {"0", "f", "F", "false", "False", "FALSE"}) {
        Switches s;
        s.http = true;
        EXPECT_TRUE(s.set.Parse({std::string("--http=") + word}).ok()) << word;
        EXPECT_FALSE(s.http) << word;
    }
}

// Each refusal gives status 2, the error line, a newline and the full help, with no leftover
// arguments. The name is reported with one dash whatever was typed ("--x=1" gives "-x"), and names
// are case-sensitive, so "-Http" is unknown. Three dashes and an empty name are bad syntax.
TEST(FlagSet, RefusalsGiveStatusTwoTheErrorLineAndTheHelp) {
    struct Case {
        Args args;
        std::string line;
    };
    const Case cases[] = {
        {{"-x"}, "flag provided but not defined: -x"},
        {{"--x=1"}, "flag provided but not defined: -x"},
        {{"-http", "-Http"}, "flag provided but not defined: -Http"},
        {{"-http=yes"}, "invalid boolean value \"yes\" for -http: parse error"},
        {{"-http="}, "invalid boolean value \"\" for -http: parse error"},
        {{"-http=tRUE"}, "invalid boolean value \"tRUE\" for -http: parse error"},
        {{"-verbose"}, "flag needs an argument: -verbose"},
        {{"---http"}, "bad flag syntax: ---http"},
        {{"-=x"}, "bad flag syntax: -=x"},
        {{"--=x"}, "bad flag syntax: --=x"},
    };
    for (const auto& c : cases) {
        Switches s;
        ParseResult result = s.set.Parse(c.args);
        EXPECT_EQ(result.status, 2) << c.line;
        EXPECT_EQ(result.output, c.line + "\n" + kDemoHelp);
        EXPECT_TRUE(result.args.empty());
    }
}

// The last case shows that the help request ends parsing before the unknown "-x" is reached, so no
// error line appears.
TEST(FlagSet, HelpRequestGivesStatusTwoAndTheHelpAlone) {
    for (const Args& args : {Args{"-h"}, Args{"-help"}, Args{"--help"}, Args{"--h"}, Args{"-http", "-h", "-x"}}) {
        Switches s;
        ParseResult result = s.set.Parse(args);
        EXPECT_EQ(result.status, 2) << args[0];
        EXPECT_EQ(result.output, kDemoHelp) << args[0];
    }
}

// The sort puts "a" before "amqp" before "b". Continuation lines of a multiline usage get the same
// tab indent, and quotes in a text default are escaped. A true boolean default is shown, a kHidden
// default reads "[not shown]", and an empty default, hidden or not, shows nothing.
TEST(FlagSet, HelpListsSwitchesByNameWithTheirDefaults) {
    bool on = false, off = false;
    std::string quoted, empty, secret, no_secret;
    FlagSet set("install");
    set.StringVar(quoted, "zelk.home", "/opt/\"z\"", "The directory\nsecond line");
    set.BoolVar(on, "b", true, "On by default");
    set.BoolVar(off, "amqp", false, "Off by default");
    set.StringVar(empty, "a", "", "Empty default");
    set.StringVar(secret, "zelk.password", "qelto", "The password", DefaultShown::kHidden);
    set.StringVar(no_secret, "rabbitmq.password", "", "The broker password", DefaultShown::kHidden);
    EXPECT_EQ(set.Help(),
              "Usage of install:\n"
              "  -a string\n"
              "    \tEmpty default\n"
              "  -amqp\n"
              "    \tOff by default\n"
              "  -b\tOn by default (default true)\n"
              "  -rabbitmq.password string\n"
              "    \tThe broker password\n"
              "  -zelk.home string\n"
              "    \tThe directory\n"
              "    \tsecond line (default \"/opt/\\\"z\\\"\")\n"
              "  -zelk.password string\n"
              "    \tThe password (default [not shown])\n");
    // Registration alone, with no Parse, has already stored the defaults, the hidden one included.
    EXPECT_TRUE(on);
    EXPECT_EQ(secret, "qelto");
}

// The SetHelp text replaces the generated listing both after an error line and for -h.
TEST(FlagSet, SetHelpReplacesTheListing) {
    Switches s;
    s.set.SetHelp("Usage:\n  custom\n");
    EXPECT_EQ(s.set.Parse({"-nope"}).output, "flag provided but not defined: -nope\nUsage:\n  custom\n");
    EXPECT_EQ(s.set.Parse({"-h"}).output, "Usage:\n  custom\n");
}

}  // namespace
}  // namespace zelk::driver
