// The failure exit, in a sandbox with its own network: the telemetry it
// sends for the stored command reaches a local HTTPS server, and the lines
// it logs before the process ends are written to a file.
#include "driver/exit_on_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/current_run.h"
#include "driver/installed_state.h"
#include "ops/logger.h"
#include "support/host_answers.h"
#include "support/recording_runner.h"
#include "support/run_values.h"
#include "support/spawn.h"
#include "telemetry_fixture.h"

namespace zelk::driver {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kLines = "/root/lines";
// Beside each line: how many requests the watched server had by then.
constexpr const char* kSeen = "/root/seen";

void Append(const char* path, std::string_view text) {
    std::FILE* file = std::fopen(path, "a");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// "level: message" lines appended to a file, so that they outlive the
// process that the failure exit ends.
class FileLines final : public ops::LogFormatter {
  public:
    void Format(const ops::LogEntry& entry, std::string& out) const override {
        out += ops::LevelName(entry.level);
        out += ": " + entry.message + "\n";
    }
};

class ExitOnErrorTest : public ops::TelemetryNetTest {
  protected:
    void SetUp() override {
        TelemetryNetTest::SetUp();
        runner_.SetReply([](const ops::Command&) { return ops::RunResult{test::kFreeOutput, Error()}; });
        auto& log = ops::standardLogger();
        log.SetFormatter(std::make_shared<FileLines>());
        log.SetWriter([this](std::string_view line) {
            Append(kLines, line);
            if (watched_) Append(kSeen, std::to_string(watched_->Targets().size()) + "\n");
        });
    }
    void TearDown() override {
        auto& log = ops::standardLogger();
        log.SetFormatter(std::make_shared<ops::TextFormatter>());
        log.SetWriter(ops::StreamWriter(stderr));
        test::ResetRunValues();
        TelemetryNetTest::TearDown();
    }

    // Starts afresh with server as the one whose requests each line notes.
    void Watch(const test::HttpsServer& server) {
        watched_ = &server;
        std::remove(kLines);
        std::remove(kSeen);
    }

    static std::vector<std::string> Lines(const char* path = kLines) {
        std::vector<std::string> lines;
        std::string text = test::Slurp(path);
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    // The requests the watched server had when each log write happened:
    // the failure telemetry goes out before the first error line.
    static std::vector<std::string> Seen() { return Lines(kSeen); }

    test::RecordingRunner runner_;
    const test::HttpsServer* watched_ = nullptr;
};

TEST_F(ExitOnErrorTest, EmptyErrorReturnsQuietly) {
    test::HttpsServer first(ops::kFirstAddress, certs_);
    SetCurrentCommand(CommandNumber::kInstall);
    exitOnError(Error(), "Failed to install NGINX");
    exitOnErrorLog(Error(), "Failed to install NGINX", "output");
    EXPECT_THAT(Lines(), IsEmpty());
    EXPECT_THAT(first.Targets(), IsEmpty());
}

TEST_F(ExitOnErrorTest, TelemetryFollowsTheStoredCommand) {
    const std::string sent_error = "/n/p?a=exit+status+3&b=Failed+to+install+NGINX&";
    const struct {
        CommandNumber command;
        std::vector<::testing::Matcher<const std::string&>> targets;
    } cases[] = {
        {CommandNumber::kRemove, {}},
        {CommandNumber::kInstall, {AllOf(StartsWith(sent_error), HasSubstr("&error=1&"), Not(HasSubstr("upgrade=")))}},
        {CommandNumber::kUpgrade,
         {AllOf(StartsWith(sent_error), HasSubstr("&error=1&"), HasSubstr("&upgrade=3&v=3.1.0&"))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(CommandWord(c.command));
        test::HttpsServer first(ops::kFirstAddress, certs_);
        Watch(first);
        SetCurrentCommand(c.command);
        SetInstalledState({.installedVersion = "3.1.0"});
        EXPECT_EXIT(exitOnError(Error("exit status 3"), "Failed to install NGINX"), ::testing::ExitedWithCode(1), "");
        EXPECT_THAT(Lines(), ElementsAre("error: Failed to install NGINX", "error: exit status 3"));
        EXPECT_THAT(first.Targets(), ::testing::ElementsAreArray(c.targets));
        EXPECT_EQ(Seen(), std::vector<std::string>(2, std::to_string(c.targets.size())));
    }
}

TEST_F(ExitOnErrorTest, ProgramOutputComesFirst) {
    test::HttpsServer first(ops::kFirstAddress, certs_);
    Watch(first);
    SetCurrentCommand(CommandNumber::kInstall);
    EXPECT_EXIT(exitOnErrorLog(Error("exit status 1"), "Failed to install Erlang", "No package erlang\navailable."),
                ::testing::ExitedWithCode(1), "");
    EXPECT_THAT(Lines(), ElementsAre("error: No package erlang", "available.", "error: Failed to install Erlang",
                                     "error: exit status 1"));
    ASSERT_THAT(first.Targets(), ::testing::SizeIs(1));
    EXPECT_THAT(first.Targets()[0], StartsWith("/n/p?a=exit+status+1&b=Failed+to+install+Erlang&"));
    EXPECT_THAT(Seen(), ElementsAre("1", "1", "1"));
}

}  // namespace
}  // namespace zelk::driver
