// Runs inside a sandbox: the broker files and the Erlang pin file are written
// to the sandbox's /etc for real, while the recording runner answers for the
// package managers, systemctl and the broker's tools. Real Erlang reads the
// broker configuration back.
#include "install/rabbitmq.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rabbitmq_fixture.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/sandbox.h"
#include "support/secrets.h"
#include "support/spawn.h"

namespace zelk::install {
namespace {

class RabbitTest : public RabbitMQHostTest {};

// The password holds a '+' and sits verbatim in the add_user argv below; the install test then
// checks that no captured log line contains it.
const model::Rabbitmq kSettings{
    .Username = "zelkadmin", .Password = "s3cr3t+Pa55", .VHost = "zelk", .Cluster = "zelk-cluster"};

// The configure steps for kSettings, in the order they must run. The failure tests slice this list
// with Take, so a failing step's position is also the count of steps that ran. For example,
// add_user is run 5, so Take(kConfigureArgvs, 5) ends at it.
const Argvs kConfigureArgvs = {
    {"rabbitmq-plugins", "enable", "rabbitmq_management"},
    {"systemctl", "restart", "rabbitmq-server.service"},
    {"rabbitmqctl", "add_vhost", "zelk"},
    {"rabbitmqctl", "delete_vhost", "/"},
    {"rabbitmqctl", "add_user", "zelkadmin", "s3cr3t+Pa55"},
    {"rabbitmqctl", "set_user_tags", "zelkadmin", "administrator"},
    {"rabbitmqctl", "set_permissions", "-p", "zelk", "zelkadmin", ".*", ".*", ".*"},
    {"rabbitmqctl", "delete_user", "guest"},
    {"rabbitmqctl", "set_cluster_name", "zelk-cluster"},
};

// Ubuntu and Debian 10 share this list. The repository package comes first, then the list refresh,
// then esl-erlang; the pin file must appear between the refresh and esl-erlang, as the recorded
// "seen" order shows.
const Argvs kUbuntuPackages = {{"apt-get", "install", "-y", "./pkgs/erlang-solutions_1.0_all.deb"},
                               {"apt-get", "update"},
                               {"apt-get", "install", "-y", "esl-erlang"},
                               {"apt-get", "install", "-y", "socat", "logrotate", "init-system-helpers", "adduser"},
                               {"apt-get", "install", "-y", "./pkgs/rabbitmq-server_3.8.3-1_all.deb"}};

// The log of kConfigureArgvs under Echo: the restart's output is not logged.
const Lines kConfigureLog = {
    "debug: rabbitmq-plugins enable\n",      "info: Restarting rabbitmq-server.service",
    "debug: rabbitmqctl add_vhost\n",        "debug: rabbitmqctl delete_vhost\n",
    "debug: rabbitmqctl add_user\n",         "debug: rabbitmqctl set_user_tags\n",
    "debug: rabbitmqctl set_permissions\n",  "debug: rabbitmqctl delete_user\n",
    "debug: rabbitmqctl set_cluster_name\n",
};

// For each family, the package steps and then the configure steps must run in one joined sequence,
// and the log must be the family's lines followed by kConfigureLog.
TEST_F(RabbitTest, InstallsThePackagesOfTheFamilyThenConfigures) {
    // Each Red Hat package step logs a heading and then the command's output line. Under Echo that
    // line names the program and its first argument, so all three steps look alike apart from the
    // heading.
    const Lines red_hat_log = {
        "debug: Installing Erlang", "debug: yum localinstall\n",         "debug: Installing RabbitMQ dependencies",
        "debug: yum install\n",     "debug: Installing RabbitMQ Server", "debug: yum localinstall\n"};
    // The "Installing Erlang" heading covers three commands on this family: the repository
    // package, the update and the esl-erlang install. Hence three output lines follow it before
    // the next heading.
    const Lines ubuntu_log = {"debug: Installing Erlang",
                              "debug: apt-get install\n",
                              "debug: apt-get update\n",
                              "debug: apt-get install\n",
                              "debug: Installing RabbitMQ dependencies",
                              "debug: apt-get install\n",
                              "debug: Installing RabbitMQ Server",
                              "debug: apt-get install\n"};
    const struct {
        std::string name;
        ops::HostFacts facts;
        Argvs packages;
        Lines log;
    } cases[] = {
        {"Red Hat 7",
         kRedHat7,
         {{"yum", "localinstall", "-y", "./rpms/erlang-22.3.4.7-1.el7.x86_64.rpm"},
          {"yum", "install", "-y", "logrotate", "socat"},
          {"yum", "localinstall", "-y", "./rpms/rabbitmq-server-3.8.3-1.el7.noarch.rpm"}},
         red_hat_log},
        {"Red Hat 8",
         kRedHat8,
         {{"yum", "localinstall", "-y", "./rpms/erlang-22.3.4.10-1.el8.x86_64.rpm"},
          {"yum", "install", "-y", "logrotate", "socat"},
          {"yum", "localinstall", "-y", "./rpms/rabbitmq-server-3.8.3-1.el8.noarch.rpm"}},
         red_hat_log},
        {"Ubuntu 16.04", kUbuntu16, kUbuntuPackages, ubuntu_log},
        {"Debian 10 takes the Ubuntu steps", kDebian10, kUbuntuPackages, ubuntu_log},
    };
    // Every case builds its own runner and log capture, so the argvs and lines compared below hold
    // only this case's run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Points the run at this case's host facts before anything is installed.
        UseHost(c.facts);
        // What each step finds on the disk when it runs: the pin must be in
        // place before esl-erlang is installed, the broker files before the
        // restart.
        std::vector<std::string> seen;
        test::RecordingRunner runner;
        // The reply looks at the disk at the moment a command runs, which is the only way to prove
        // the order of file writes against the commands.
        runner.SetReply([&](const ops::Command& command) {
            // Matches by arguments alone, since command.args excludes the program. No yum command
            // has these arguments, so on Red Hat this branch never records. args.back() names the
            // step: {"install","-y","esl-erlang"} records "esl-erlang: pinned" when the pin file
            // exists.
            if (command.args == std::vector<std::string>{"update"} ||
                command.args == std::vector<std::string>{"install", "-y", "esl-erlang"}) {
                seen.push_back(command.args.back() + (fs::exists(kPinFile) ? ": pinned" : ": unpinned"));
            }
            // Configure runs systemctl once, for the restart. Both broker files present give
            // "restart: env config"; a missing env file would give "restart: config".
            if (command.program == "systemctl") {
                seen.push_back(std::string("restart: ") + (fs::exists(kEnvFile) ? "env " : "") +
                               (fs::exists(kConfigFile) ? "config" : ""));
            }
            // Echo keeps the output lines in the shape the expected logs use.
            return Echo(command);
        });
        test::LogCapture log;

        EXPECT_FALSE(Rabbit(kSettings).failed());
        // Join appends the configure argvs to the family's package argvs, so any reordering across
        // the two phases fails here.
        EXPECT_EQ(runner.Argvs(), Join(c.packages, kConfigureArgvs));
        EXPECT_EQ(log.lines(), Join(c.log, kConfigureLog));
        // add_user receives the password as an argument, yet no log line may contain it, on any
        // family.
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(kSettings.Password), std::string::npos) << line;

        std::vector<std::string> expected_seen = {"restart: env config"};
        // On the Ubuntu family the pin must be absent at the update and present at esl-erlang, so
        // it is written between those two commands. Red Hat sees only the restart.
        if (!c.facts.isRedHat) expected_seen.insert(expected_seen.begin(), {"update: unpinned", "esl-erlang: pinned"});
        EXPECT_EQ(seen, expected_seen);

        // Beyond existing before the restart, each file must hold exactly the fixture's text with
        // mode 0644.
        EXPECT_EQ(test::Slurp(kEnvFile), kEnvText);
        EXPECT_EQ(test::ModeOf(kEnvFile), 0644u);
        EXPECT_EQ(test::Slurp(kConfigFile), kConfigText);
        EXPECT_EQ(test::ModeOf(kConfigFile), 0644u);
        // Only the Ubuntu family writes the pin; on Red Hat it must stay absent.
        if (c.facts.isRedHat) {
            EXPECT_FALSE(fs::exists(kPinFile));
        } else {
            EXPECT_EQ(test::Slurp(kPinFile), kPinText);
            EXPECT_EQ(test::ModeOf(kPinFile), 0644u);
        }
    }
    // These sizes keep the fixture texts from going empty, which would let every Slurp comparison
    // above pass on empty files. All three are under the 400 bytes that RewritesTheFilesWhole
    // writes first.
    EXPECT_EQ(kEnvText.size(), 25u);
    EXPECT_EQ(kConfigText.size(), 111u);
    EXPECT_EQ(kPinText.size(), 152u);
}

// Files written again replace what an earlier run or an administrator left.
TEST_F(RabbitTest, RewritesTheFilesWhole) {
    // Debian 10 is chosen so that all three files are written, the pin among them.
    ops::SetHostFacts(kDebian10);
    // At 400 bytes this is longer than each text (25, 111 and 152 bytes). A write that kept the
    // old length would leave trailing 'x's, for example 400 − 25 = 375 of them after the env text.
    const std::string longer(400, 'x');
    for (const auto& file : {kEnvFile, kConfigFile, kPinFile}) test::Spit(file, longer);
    test::RecordingRunner runner;
    test::LogCapture log;
    // The runner here has no reply set and stands in for every command, so only the file writes
    // are under test.
    EXPECT_FALSE(Rabbit(kSettings).failed());
    EXPECT_EQ(test::Slurp(kEnvFile), kEnvText);
    EXPECT_EQ(test::Slurp(kConfigFile), kConfigText);
    EXPECT_EQ(test::Slurp(kPinFile), kPinText);
}

// On a fresh host the programs really run: the stand-in package managers
// leave /etc/rabbitmq as the RabbitMQ package would, and the broker file
// written there is what Erlang reads with file:consult, as the broker does.
TEST_F(RabbitTest, FreshHostThroughTheStandInsGivesErlangTheTwoMemorySettings) {
    fs::remove_all("/etc/rabbitmq");
    ops::SetHostFacts(kDebian10);
    test::StandIns standins;
    // Calls made before this install are skipped, so ran holds only this run's commands.
    const std::size_t before = standins.Calls().size();
    {
        // The block ends the log capture before the checks; its lines are not examined here.
        test::LogCapture log;
        // ASSERT stops the test early, because Erlang below reads the file that only a successful
        // run writes.
        ASSERT_FALSE(Rabbit(kSettings).failed());
    }
    Argvs ran;
    const auto calls = standins.Calls();
    // Each recorded call is rebuilt as program plus arguments, the same shape as the runner's
    // Argvs, so the expected lists can be reused.
    for (std::size_t i = before; i < calls.size(); ++i) ran.push_back(Join({calls[i].program}, calls[i].argv));
    EXPECT_EQ(ran, Join(kUbuntuPackages, kConfigureArgvs));

    // The pattern {ok, [[{rabbit, L}]]} only matches when the file holds exactly one term, a
    // one-element list whose tuple is tagged rabbit. Any other shape makes the match fail and erl
    // exit nonzero.
    const std::string script =
        "{ok, [[{rabbit, L}]]} = file:consult(\"" + kConfigFile +
        "\"), io:format(\"~p~n~p~n~p~n\", [length(L), proplists:get_value(vm_memory_high_watermark_paging_ratio, L), "
        "proplists:get_value(vm_memory_high_watermark, L)]), halt().";
    // With -1 as the start value, a spawn that never sets the status cannot pass as exit 0.
    int status = -1;
    const std::string out = test::SpawnCapture({"erl", "-noshell", "-eval", script}, status);
    EXPECT_EQ(status, 0) << out;
    // Three printed lines: L has exactly 2 entries, the paging ratio 0.8, and the watermark as the
    // tuple {absolute,"512MiB"}.
    EXPECT_EQ(out, "2\n0.8\n{absolute,\"512MiB\"}\n");
}

// Nothing checks the settings: "/" as the virtual host and empty values go
// to rabbitmqctl as they are, in the same sequence.
TEST_F(RabbitTest, SettingsArePassedOnUnchecked) {
    test::RecordingRunner runner;
    test::LogCapture log;
    // rabbitConfigure alone runs only the configure steps; no package step appears in the expected
    // list.
    EXPECT_FALSE(rabbitConfigure({.Username = "admin", .Password = "", .VHost = "/", .Cluster = ""}).failed());
    // The delete_vhost step always names "/", as in kConfigureArgvs. Here it therefore names the
    // same virtual host that add_vhost just created. An empty password and an empty cluster name
    // still go through as empty arguments.
    EXPECT_EQ(runner.Argvs(), (Argvs{
                                  {"rabbitmq-plugins", "enable", "rabbitmq_management"},
                                  {"systemctl", "restart", "rabbitmq-server.service"},
                                  {"rabbitmqctl", "add_vhost", "/"},
                                  {"rabbitmqctl", "delete_vhost", "/"},
                                  {"rabbitmqctl", "add_user", "admin", ""},
                                  {"rabbitmqctl", "set_user_tags", "admin", "administrator"},
                                  {"rabbitmqctl", "set_permissions", "-p", "/", "admin", ".*", ".*", ".*"},
                                  {"rabbitmqctl", "delete_user", "guest"},
                                  {"rabbitmqctl", "set_cluster_name", ""},
                              }));
}

// rabbitmqctl is given the broker password as an argument: whatever it says
// of it reaches the log masked, at debug level on success and at error
// level on failure.
TEST_F(RabbitTest, BrokerPasswordIsMaskedInWhatTheBrokerToolSays) {
    const model::Rabbitmq settings{
        .Username = "zelkadmin", .Password = test::kBrokerSecret.raw, .VHost = "zelk", .Cluster = "zelk-cluster"};
    // One pass where add_user succeeds and one where it fails, so both log levels are checked.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "add_user fails" : "add_user succeeds");
        test::RecordingRunner runner;
        runner.SetReply([&](const ops::Command& command) {
            // Only add_user's reply shows the secret. Every other command returns an empty result,
            // which succeeds.
            if (command.program == "rabbitmqctl" && command.args.at(0) == "add_user") {
                return ops::RunResult{test::Showing(test::kBrokerSecret), fails ? Error("exit status 2") : Error()};
            }
            return ops::RunResult{};
        });
        test::LogCapture log;
        // text() is empty on success. On failure it is add_user's error, which shows the run
        // stopped there.
        EXPECT_EQ(rabbitConfigure(settings).text(), fails ? "exit status 2" : "");
        ASSERT_GE(log.lines().size(), 5u);
        // The line at position 4 is where add_user's output lands, as in kConfigureLog. It must be
        // the masked form, at debug level on success and at error level on failure.
        EXPECT_EQ(log.lines()[4], (fails ? "error: " : "debug: ") + test::kShowingMasked);
        // Shows checks each line for the secret, so a leak through any step's output fails here,
        // not only through add_user's line.
        for (const auto& line : log.lines()) EXPECT_FALSE(test::Shows(line, test::kBrokerSecret)) << line;
    }
}

// A failing package step must end the install before any configure step, so the env file is never
// written.
TEST_F(RabbitTest, PackageStepFailuresStopTheInstall) {
    // The error when the pin file cannot be opened because its preferences directory is missing.
    const std::string no_dir = "open /etc/apt/preferences.d/erlang: no such file or directory";
    const struct {
        std::string name;
        ops::HostFacts facts;
        bool pin_dir;
        std::string program;  // fails on its call-th run; "" = nothing fails
        int call;
        Argvs argvs;
        Lines log;
        std::string error;
        // Whether the pin file exists after the failure.
        bool pinned;
    } cases[] = {
        {"Red Hat: the Erlang package",
         kRedHat7,
         true,
         "yum",
         1,
         {{"yum", "localinstall", "-y", "./rpms/erlang-22.3.4.7-1.el7.x86_64.rpm"}},
         {"debug: Installing Erlang", "error: Error: Nothing to do\n"},
         "exit status 1",
         false},
        {"Ubuntu: esl-erlang, after the pin",
         kUbuntu16,
         true,
         "apt-get",
         3,
         {{"apt-get", "install", "-y", "./pkgs/erlang-solutions_1.0_all.deb"},
          {"apt-get", "update"},
          {"apt-get", "install", "-y", "esl-erlang"}},
         {"debug: Installing Erlang", "debug: apt-get install\n", "debug: apt-get update\n",
          "error: Error: Nothing to do\n"},
         "exit status 1",
         true},
        {"Ubuntu: no preferences directory for the pin",
         kDebian10,
         false,
         "",
         0,
         {{"apt-get", "install", "-y", "./pkgs/erlang-solutions_1.0_all.deb"}, {"apt-get", "update"}},
         {"debug: Installing Erlang", "debug: apt-get install\n", "debug: apt-get update\n"},
         no_dir,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument decides whether the pin's preferences directory exists; the
        // no-directory case passes false.
        UseHost(c.facts, c.pin_dir);
        test::RecordingRunner runner;
        runner.SetReply(Echo);
        // The program's call-th run gets this output and error. The expected log shows the output
        // line at error level, with no further heading.
        if (!c.program.empty()) runner.FailCall(c.program, c.call, "Error: Nothing to do\n", "exit status 1");
        test::LogCapture log;

        EXPECT_EQ(Rabbit(kSettings).text(), c.error);
        EXPECT_EQ(runner.Argvs(), c.argvs);
        EXPECT_EQ(log.lines(), c.log);
        EXPECT_EQ(fs::exists(kPinFile), c.pinned);
        // No package-phase failure reaches the configure phase, where the env file is written.
        EXPECT_FALSE(fs::exists(kEnvFile));
    }
}

// Each configure step's failure ends the run, with one exception: delete_vhost's failure is
// logged, and the remaining steps run and succeed.
TEST_F(RabbitTest, ConfigurationStopsAtTheFirstFailureButTheDefaultVirtualHost) {
    // The log line of a failing step replaces that step's output line.
    const std::string failed = "error: Error: failed\n";
    const struct {
        std::string name;
        bool config_dir;
        std::string program;  // fails on its call-th run; "" = nothing fails
        int call;
        // How many configure argvs run, as a prefix of kConfigureArgvs.
        std::size_t runs;
        Lines log;
        std::string error;
    } cases[] = {
        {"plug-in", true, "rabbitmq-plugins", 1, 1, {failed}, "exit status 2"},
        {"no /etc/rabbitmq", false, "", 0, 1, Take(kConfigureLog, 1),
         "open /etc/rabbitmq/rabbitmq-env.conf: no such file or directory"},
        {"restart", true, "systemctl", 1, 2, Join(Take(kConfigureLog, 2), {failed}), "exit status 2"},
        {"add_user", true, "rabbitmqctl", 3, 5, Join(Take(kConfigureLog, 4), {failed}), "exit status 2"},
        {"set_cluster_name, the last step", true, "rabbitmqctl", 7, 9, Join(Take(kConfigureLog, 8), {failed}),
         "exit status 2"},
        {"delete_vhost is logged and passed over", true, "rabbitmqctl", 2, 9,
         Join(Join(Take(kConfigureLog, 3), {failed}), Lines(kConfigureLog.begin() + 4, kConfigureLog.end())), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is brought back between cases before this case possibly removes
        // /etc/rabbitmq.
        Reset();
        if (!c.config_dir) fs::remove_all("/etc/rabbitmq");
        test::RecordingRunner runner;
        runner.SetReply(Echo);
        if (!c.program.empty()) runner.FailCall(c.program, c.call, "Error: failed\n", "exit status 2");
        test::LogCapture log;

        Error err = rabbitConfigure(kSettings);
        EXPECT_EQ(err.failed(), !c.error.empty());
        EXPECT_EQ(err.text(), c.error);
        EXPECT_EQ(runner.Argvs(), Take(kConfigureArgvs, c.runs));
        EXPECT_EQ(log.lines(), c.log);
        // The broker files are written after the plug-in step and before the restart. The env file
        // therefore exists exactly when the restart was reached, that is when runs >= 2.
        EXPECT_EQ(fs::exists(kEnvFile), c.runs >= 2);
    }
}

}  // namespace
}  // namespace zelk::install
