// The records the command line hands to the flows, in a sandbox: the host
// checks read its /etc/os-release and run its stand-ins.
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/current_run.h"
#include "driver/installed_state.h"
#include "support/log_capture.h"
#include "support/package.h"
#include "support/pattern.h"
#include "support/run_values.h"
#include "support/sandbox.h"
#include "support/spawn.h"
#include "support/work_dir.h"

namespace zelk::driver {
namespace {

// Installed values as the start-up would have found them.
void Installed() {
    // Installed values as start-up would leave them, for upgrade and remove to read.
    SetInstalledState({.installedHome = "/opt/zelk",
                       .installedData = "/data/zelk",
                       .installedLog = "/var/log/zelk",
                       .installedOwner = "zelk",
                       .installedVersion = "3.1.0"});
    // The broker settings file under the installed home; its "cluster" is not kept, since the
    // upgrade test expects "zelk", the cluster the settings decoder always sets.
    test::Spit("/opt/zelk/etc/rabbitmq.json",
               R"({"username": "broker", "password": "Broker-Pass1", "vhost": "vk", "cluster": "ignored"})");
}

// The command line as Main reads it, the run lock and the installed state
// left out: the tests set the state themselves.
CommandLine Read(const std::vector<std::string>& args) {
    // Parsing comes first, the run log is attached to the request next, and that is where
    // logFileName gets the name the tests match; only then are the records built.
    CommandRequest request = parseCommandLine(args);
    AttachRunLog(request);
    return CommandRecords(std::move(request));
}

// Each test runs in its own work directory holding a package with the sample zelk.yaml and
// zelk.json and an empty pkgs directory; any run of java by the host checks ends with status 127.
class CommandLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::StandIns().AddRule({.program = "java", .exit = 127});
        test::PackageBuilder(work_.path())
            .File("zelk.yaml", test::kSampleZelkYaml)
            .File("zelk.json", test::kSampleZelkJson)
            .Dir("pkgs");
    }
    // Clears the installed state and the other run values, so nothing carries into the next test.
    void TearDown() override { test::ResetRunValues(); }

    test::ScopedWorkDir work_;
    test::LogCapture log_;
};

// The lists the sample configuration gives; install and upgrade expect them, and remove with an
// installation expects both lists empty.
const std::vector<std::string> kServices = {"syslog_col_vk", "azure_log_fwd_vk"};
const std::vector<std::string> kTools = {"zelk_tools"};

TEST_F(CommandLineTest, InstallTakesItsDefaultsFromTheConfigurationFile) {
    CommandLine line = Read({"install"});
    EXPECT_EQ(line.command, CommandNumber::kInstall);
    EXPECT_EQ(line.zelk, (model::ZELK{"/opt/norvalis/zelk", "/data/norvalis", "/var/log/norvalis", "zelk", "admin",
                                      "Sample-Portal-Pass1", kServices, kTools}));
    // No broker password anywhere: one is made, 16 characters of Base64.
    EXPECT_TRUE(test::Pattern("[A-Za-z0-9+/]{16}").Matches(line.rabbitmq.Password)) << line.rabbitmq.Password;
    // The made password is compared against itself, so this checks the other three fields.
    EXPECT_EQ(line.rabbitmq, (model::Rabbitmq{"zelk", line.rabbitmq.Password, "zelk", "zelk-cluster"}));
    EXPECT_EQ(line.flags, model::ZELKFlags{});
    // "install-", then 19 digits, dots or dashes, then ".log".
    EXPECT_TRUE(test::Pattern(R"(install-[-0-9.]{19}\.log)").Matches(logFileName())) << logFileName();
}

TEST_F(CommandLineTest, InstallSwitchesOverrideTheConfigurationFile) {
    // Switches in both forms, "-name=value" and "-name value", and with one or two dashes, as
    // "--amqp" shows.
    CommandLine line =
        Read({"install", "-http", "--amqp", "-zelk.home=/srv/zelk", "-zelk.data", "/srv/data", "-zelk.log=/srv/log",
              "-zelk.owner", "svc", "-zelk.username=root", "-zelk.password", "Portal-Pass2", "-rabbitmq.username=mq",
              "-rabbitmq.password=Broker-Pass2", "-rabbitmq.vhost=v", "-rabbitmq.cluster=c", "-verbose=DEBUG"});
    EXPECT_EQ(line.command, CommandNumber::kInstall);
    EXPECT_EQ(line.zelk,
              (model::ZELK{"/srv/zelk", "/srv/data", "/srv/log", "svc", "root", "Portal-Pass2", kServices, kTools}));
    EXPECT_EQ(line.rabbitmq, (model::Rabbitmq{"mq", "Broker-Pass2", "v", "c"}));
    EXPECT_EQ(line.flags, (model::ZELKFlags{.HTTP = true, .AMQP = true}));
}

TEST_F(CommandLineTest, InstallKeepsTheBrokerPasswordOfTheConfigurationFile) {
    std::string yaml(test::kSampleZelkYaml);
    const std::string empty = "password: \"\"";
    // The sample's broker password is empty, which makes install generate one; a filled one must
    // be kept.
    yaml.replace(yaml.find(empty), empty.size(), "password: Yaml-Broker-Pass");
    test::Spit("zelk.yaml", yaml);
    CommandLine line = Read({"install", "-amqp"});
    EXPECT_EQ(line.rabbitmq.Password, "Yaml-Broker-Pass");
    EXPECT_TRUE(line.flags.AMQP);
}

TEST_F(CommandLineTest, UpgradeTakesTheInstalledPlacesAndBrokerSettings) {
    Installed();
    CommandLine line = Read({"upgrade", "-verbose", "warn"});
    EXPECT_EQ(line.command, CommandNumber::kUpgrade);
    // Upgrade takes the places from the installed state and leaves the portal user and password
    // empty.
    EXPECT_EQ(line.zelk, (model::ZELK{"/opt/zelk", "/data/zelk", "/var/log/zelk", "zelk", "", "", kServices, kTools}));
    EXPECT_EQ(line.rabbitmq, (model::Rabbitmq{"broker", "Broker-Pass1", "vk", "zelk"}));
    EXPECT_EQ(line.flags, model::ZELKFlags{});
    EXPECT_TRUE(logFileName().starts_with("upgrade-"));
}

TEST_F(CommandLineTest, RemoveTakesTheInstalledPlacesWhateverIsFound) {
    // With an installation the places are taken and the lists stay empty; without one every place
    // is empty, "-force=true" reads true and "-clean=f" reads false.
    const struct {
        bool installed;
        std::vector<std::string> args;
        model::ZELK zelk;
        model::ZELKFlags flags;
    } cases[] = {
        {true,
         {"remove", "-clean"},
         {"/opt/zelk", "/data/zelk", "/var/log/zelk", "zelk", "", "", {}, {}},
         {.Clean = true}},
        {false, {"remove", "-force=true", "-clean=f"}, {}, {.Force = true}},
    };
    for (const auto& c : cases) {
        // The first case's installed state would otherwise still be set for the second.
        test::ResetRunValues();
        if (c.installed) Installed();
        CommandLine line = Read(c.args);
        EXPECT_EQ(line.command, CommandNumber::kRemove);
        EXPECT_EQ(line.zelk, c.zelk);
        // Remove never fills the broker settings, installed or not.
        EXPECT_EQ(line.rabbitmq, model::Rabbitmq{});
        EXPECT_EQ(line.flags, c.flags);
        EXPECT_TRUE(logFileName().starts_with("remove-"));
    }
}

}  // namespace
}  // namespace zelk::driver
