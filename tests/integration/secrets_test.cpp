// The portal and broker passwords never reach a run log or the console,
// whatever the log level, even through programs that show them: the
// identity service's user script, the launcher and rabbitmqctl print what
// they were given (the password as it is, JSON-escaped and shell-quoted,
// then their arguments and environment), on success and on failure. Each
// case runs the real installer in a sandbox of its own.
#include "support/secrets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/installer_run.h"
#include "support/package.h"
#include "support/run_logs.h"
#include "support/sample_host.h"
#include "support/sandbox.h"

namespace zelk::test {
namespace {

const std::string kKeys = "/etc/zelk/keys";
const std::string kOldKey = "6b3f0c9a2d7e41f8";

// The -verbose levels, least verbose first.
const std::array<std::string, 4> kLevels = {"error", "warn", "info", "debug"};

enum class Flow { kInstall, kUpgrade13, kRemove };

struct Case {
    const char* name;
    Flow flow;
    std::vector<StandInRule> failing;  // before the showing rules: the first rule that fits wins
    int status;
    // The least verbose level whose log holds the masked output; none when
    // no program that was given a password says anything that is logged.
    std::optional<std::string> masked_from;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A program that shows the password it was given, then its arguments and environment.
StandInRule Showing(const char* program, const char* contains, const Secret& secret, int exit = 0) {
    return {.program = program, .contains = contains, .exit = exit, .output = Showing(secret), .echo = true};
}

const Case kCases[] = {
    {"Install", Flow::kInstall, {}, 0, "debug"},
    {"InstallUserScriptFails", Flow::kInstall, {Showing("idusers.sh", "", kPortalSecret, 1)}, 0, "error"},
    {"InstallKeyRunFails", Flow::kInstall, {Showing("launcher_vk", "create-keys", kBrokerSecret, 1)}, 1, "error"},
    // The old layout's broker password, decrypted, goes to rabbitmqctl.
    {"Upgrade13", Flow::kUpgrade13, {}, 0, "debug"},
    {"Upgrade13BrokerUserFails", Flow::kUpgrade13, {Showing("rabbitmqctl", "add_user", kBrokerSecret, 1)}, 1, "error"},
    {"Remove", Flow::kRemove, {}, 0, std::nullopt},
    {"RemoveFails",
     Flow::kRemove,
     {{.program = "systemctl", .contains = "stop", .exit = 1, .echo = true},
      {.program = "apt", .exit = 1, .echo = true}},
     0,
     std::nullopt},
};

class SecretsTest : public ::testing::TestWithParam<std::tuple<Case, std::string>> {
  protected:
    const Sandbox& box() const { return *sandbox_; }

    void SetUp() override {
        sandbox_ = std::make_unique<Sandbox>("ubuntu-18.04");
        LayDownSample(box(), Family::kUbuntu);
        box().standins().RecordEnv({"rabbitmq_password"});
    }

    // Every program that may be given a password shows it, and what it was
    // given; the case's rules go first.
    void ShowingPrograms(const std::vector<StandInRule>& failing) const {
        const StandIns standins = box().standins();
        for (const StandInRule& rule : failing) standins.AddRule(rule);
        standins.AddRule(Showing("idusers.sh", "", kPortalSecret));
        standins.AddRule(Showing("launcher_vk", "create-keys", kBrokerSecret));
        standins.AddRule(Showing("rabbitmqctl", "add_user", kBrokerSecret));
        standins.AddRule({.program = "launcher_vk", .echo = true});
        standins.AddRule({.program = "rabbitmqctl", .echo = true});
    }

    RunOutcome Run(const std::vector<std::string>& args) const {
        return RunInstallerInPackage(box(), args, {.env = {"ZELK_SKIP_EULA=yes"}});
    }

    static std::vector<std::string> InstallArgs(const std::string& level) {
        return {"install", "-zelk.password=" + kPortalSecret.raw, "-rabbitmq.password=" + kBrokerSecret.raw,
                "-verbose=" + level};
    }

    // What an installation of the old 1.3 layout leaves, its broker
    // password enciphered under the key of its keys file.
    void Installed13() const {
        const Sandbox& s = box();
        s.WriteFile("/etc/environment",
                    "NRVL_HOME=" + kSampleHome + "\nNRVL_DATA=" + kSampleData + "\nNRVL_LOG=" + kSampleLog + "\n");
        s.WriteFile("/var/www/html/resources/zelk.json", R"({"version": "1.3.5"})");
        s.WriteFile(kSampleHome + "/bin/launcher", "#!/bin/sh\n", 0755);
        s.WriteFile(kSampleData + "/events", "e\n");
        s.WriteFile(kSampleLog + "/old.log", "l\n");
        s.WriteFile(kSampleHome + "/etc/rabbitmq.json", R"({"username": "zelk13", "password": ")" +
                                                            StandInCipher(kBrokerSecret.raw, kOldKey) +
                                                            R"(", "vhost": "zelkvh"})");
        s.WriteFile(kKeys, "nrvl_zelk_current_key=zelk_key_0\nzelk_key_0=" + kOldKey + "\n", 0400);
        s.WriteFile("/etc/nginx/snippets/ssl-cert.conf", "ssl_certificate /etc/ssl/certs/old.crt;\n");
        RunOutcome user = s.Run({"useradd", "--user-group", "--no-create-home", "--home-dir", kSampleHome, "zelk"});
        ASSERT_EQ(user.status, 0) << user.err;
    }

    // The text of every run log in dir.
    std::vector<std::string> RunLogTexts(const std::string& dir) const {
        std::vector<std::string> texts;
        for (const std::string& log : RunLogs(box(), dir)) texts.push_back(RunLogText(box(), log, dir));
        return texts;
    }

    // Whether the programs were given the passwords, so that they had them
    // to show; a failed install ends before the user script.
    void ExpectTheProgramsHadThePasswords(const Case& c) const {
        const StandIns standins = box().standins();
        if (c.flow == Flow::kInstall) {
            const auto users = standins.Argvs("idusers.sh");
            EXPECT_EQ(users.size(), c.status == 0 ? 1u : 0u);
            for (const auto& argv : users) EXPECT_EQ(argv, (std::vector<std::string>{"admin", kPortalSecret.raw}));
            bool key_run = false;
            for (const StandInCall& call : standins.Calls("launcher_vk")) {
                if (call.argv.back() != "create-keys.json") continue;
                key_run = true;
                EXPECT_EQ(call.env.at("rabbitmq_password"), kBrokerSecret.raw);
            }
            EXPECT_TRUE(key_run);
        }
        if (c.flow != Flow::kRemove) {
            EXPECT_THAT(standins.Argvs("rabbitmqctl"),
                        ::testing::Contains(::testing::ElementsAre("add_user", ::testing::_, kBrokerSecret.raw)));
        }
    }

  private:
    std::unique_ptr<Sandbox> sandbox_;
};

TEST_P(SecretsTest, NoPasswordReachesALogOrTheConsole) {
    const auto& [c, level] = GetParam();
    if (c.flow == Flow::kUpgrade13) {
        ASSERT_NO_FATAL_FAILURE(Installed13());
    }
    ShowingPrograms(c.failing);
    if (c.flow == Flow::kRemove) {
        ASSERT_EQ(Run(InstallArgs("debug")).status, 0);
        RemoveRunLogs(box());
    }
    const RunOutcome result =
        Run(c.flow == Flow::kInstall
                ? InstallArgs(level)
                : std::vector<std::string>{c.flow == Flow::kUpgrade13 ? "upgrade" : "remove", "-verbose=" + level});
    EXPECT_EQ(result.status, c.status) << result.out;
    ExpectTheProgramsHadThePasswords(c);

    // This run's log (none when nothing was logged at the level), its copy
    // in the log directory (after an install or upgrade that got there), and
    // the console.
    const std::vector<std::string> logs = RunLogTexts(kSamplePackageDir);
    ASSERT_LE(logs.size(), 1u);
    const std::string log = logs.empty() ? "" : logs[0];
    std::vector<std::string> shown = RunLogTexts(kSampleLog);
    shown.insert(shown.end(), {log, result.out, result.err});
    for (const std::string& text : shown) {
        EXPECT_FALSE(Shows(text, kPortalSecret)) << text;
        EXPECT_FALSE(Shows(text, kBrokerSecret)) << text;
    }
    // The programs did show the passwords: their output is logged, masked,
    // where the level lets it through.
    const auto rank = [](const std::string& name) {
        return std::find(kLevels.begin(), kLevels.end(), name) - kLevels.begin();
    };
    const bool logged = c.masked_from && rank(level) >= rank(*c.masked_from);
    EXPECT_EQ(log.find(kShowingMasked) != std::string::npos, logged);
    EXPECT_EQ(result.out.find(kShowingMasked) != std::string::npos, logged);
}

INSTANTIATE_TEST_SUITE_P(Runs, SecretsTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kLevels)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

}  // namespace
}  // namespace zelk::test
