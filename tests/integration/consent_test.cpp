// Runs inside a sandbox: the consent prompts save /etc/zelk/zelk-info.json.
#include "driver/consent.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "driver/config.h"
#include "driver/installed_state.h"
#include "ops/log_formatter.h"
#include "ops/logger.h"
#include "ops/product_info.h"
#include "ops/stop_request.h"
#include "ops/telemetry_state.h"
#include "support/file_mode.h"
#include "support/log_capture.h"
#include "support/log_lines.h"
#include "support/run_values.h"
#include "support/spawn.h"
#include "support/work_dir.h"

namespace zelk::driver {
namespace {

namespace fs = std::filesystem;

// Text that acceptEULA prints for the agreement. It ends in its input prompt with no line break.
// Expected outputs join it with kQuestion and the retry messages, so any change to the prompt's
// wording has to be made here as well.
constexpr const char* kAgreement =
    "Do you accept the SOFTWARE LICENSE AGREEMENT available at\n"
    "https://www.norvalis.com/doc/end-user-agreement-english?\n"
    "Enter [Y/n]: ";
// The telemetry question. It is printed only after the agreement is accepted, and only in cases
// that start without a product info file. Its line is not ended, so a following "Invalid input" or
// "disabled" message runs on directly after "[Y/n]?".
constexpr const char* kQuestion =
    "\n\nWould you like to help improve the Zelk installation experience by submitting\n"
    "anonymous installation data to Quarvel?  The submitted information will be\n"
    "sent by the Zelk installer to the Quarvel group in the United States. [Y/n]?";

// Builds the exact bytes of the product info file. The uids match what SetUp passes to
// SetProductIdentity. The layout (four-space indent, no final line break) must match the save byte
// for byte, because the same text both seeds a case and checks what was saved.
std::string InfoFile(bool consent) {
    return std::string("{\n    \"zelk_uid\": \"z\",\n    \"device_uid\": \"d\",\n    \"send_telemetry\": ") +
           (consent ? "true" : "false") + "\n}";
}

// Runs body with standard input read from input and standard output going to
// a file; returns what was printed.
std::string WithConsole(const std::string& input, const std::function<void()>& body) {
    // The input is a real file, so a read past its last byte sees end of input; the "ended input"
    // and "without its line break" cases depend on that.
    test::Spit("stdin", input);
    // Anything already buffered for the real console is written out now, before descriptor 1
    // changes, so it cannot land in the captured file.
    std::fflush(stdout);
    // Copies of the original descriptors, kept to put standard input and output back once body
    // returns.
    const int saved_in = ::dup(STDIN_FILENO);
    const int saved_out = ::dup(STDOUT_FILENO);
    // These descriptors are only the sources of the dup2 copies below and are closed right after;
    // the copies placed on 0 and 1 do not carry the close-on-exec flag.
    const int in = ::open("stdin", O_RDONLY | O_CLOEXEC);
    const int out = ::open("stdout", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::close(in);
    ::close(out);
    // When body ends the process, as in the EXPECT_EXIT tests, nothing below runs. The child's
    // "stdout" file still stays on disk, and those tests read it with Slurp themselves.
    body();
    // Pushes what body printed through stdio into the file while descriptor 1 still points at it;
    // without this, the tail of the output would reach the console after the swap back.
    std::fflush(stdout);
    ::dup2(saved_in, STDIN_FILENO);
    ::dup2(saved_out, STDOUT_FILENO);
    ::close(saved_in);
    ::close(saved_out);
    // The whole captured file, so an expected string must hold every prompt and message, with no
    // line break added.
    return test::Slurp("stdout");
}

class ConsentTest : public ::testing::Test {
  protected:
    // Each test starts with default run values, the product identity InfoFile expects, and no
    // configuration directory, hence no product info file. ZELK_SKIP_EULA is unset so an inherited
    // value cannot skip the agreement.
    void SetUp() override {
        test::ResetRunValues();
        ops::SetProductIdentity("z", "d");
        fs::remove_all(ops::kZelkConfigDir);
        ::unsetenv("ZELK_SKIP_EULA");
    }
    void TearDown() override {
        ::unsetenv("ZELK_SKIP_EULA");
        // Run values are reset here too, so a consent set in one test does not reach a later test
        // in the same process.
        test::ResetRunValues();
    }

    test::ScopedWorkDir work_;
    // Fixes the umask at 022 for each test, so file modes checked after a save do not depend on
    // the umask the test binary inherited.
    test::UmaskScope mask_{022};
};

TEST_F(ConsentTest, AnswersDecideConsentAndTheSavedFile) {
    // The agreement takes "y", "Y" or an empty line, with surrounding spaces dropped, and rejects
    // "YES" and "yes". The telemetry question also takes words such as "YES" and " No". End of
    // input accepts whichever prompt is asked.
    const struct {
        const char* name;
        const char* skip_eula;    // nullptr: unset
        const char* info_before;  // nullptr: no product info file; "t"/"f": its consent
        // When only the agreement is asked, the cases expect this value to be saved unchanged; an
        // answer to the question replaces it.
        bool consent_before;      // loaded at start-up
        std::string input;
        std::string printed;
        // Expected send flag after the call, both in memory and in the saved file.
        bool consent;
    } cases[] = {
        {"ended input accepts both", nullptr, nullptr, false, "", std::string(kAgreement) + kQuestion, true},
        {"yes is no answer to the agreement", nullptr, nullptr, false, "YES\nyes\n\n",
         std::string(kAgreement) + "Invalid input, enter [Y/n]: Invalid input, enter [Y/n]: " + kQuestion, true},
        {"telemetry refused", nullptr, nullptr, true, "y\n No\n",
         std::string(kAgreement) + kQuestion + "Zelk telemetry disabled\n", false},
        {"telemetry asked again", nullptr, nullptr, false, "\nmaybe\nYES\n",
         std::string(kAgreement) + kQuestion + "Invalid input, enter Y or N: ", true},
        {"a product info file: only the agreement", nullptr, "f", false, "y\nn\n", kAgreement, false},
        {"skipped with exactly yes", "yes", "f", false, "n\n", "", true},
        {"Yes does not skip", "Yes", "t", true, "\n", kAgreement, true},
        // An answer line longer than 4 KiB is no answer, whatever it holds,
        // and is read and dropped in bounded pieces.
        {"a line of megabytes is asked again", nullptr, "f", false, std::string(3 << 20, ' ') + "y\ny\n",
         std::string(kAgreement) + "Invalid input, enter [Y/n]: ", false},
        {"4096 bytes are still an answer", nullptr, "t", true, std::string(4095, ' ') + "y\n", kAgreement, true},
        {"a long line at the telemetry question", nullptr, nullptr, true, "y\n" + std::string(4096, ' ') + "no\nn\n",
         std::string(kAgreement) + kQuestion + "Invalid input, enter Y or N: Zelk telemetry disabled\n", false},
        {"a long last line without its line break", nullptr, nullptr, false, std::string(1 << 20, ' ') + "y",
         std::string(kAgreement) + "Invalid input, enter [Y/n]: " + kQuestion, true},
    };
    // Length limit, traced: 4095 spaces plus "y" is a 4096-byte line and still counts as an
    // answer. 4096 spaces plus "no" is 4098 bytes and is rejected. A 3 MiB line yields a single
    // "Invalid input" message, and the next line is then read as usual.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one fixture, so each case clears the directory left behind by the previous
        // case's save.
        fs::remove_all(ops::kZelkConfigDir);
        // 't' seeds consent true; any other value seeds false.
        if (c.info_before) test::Spit(ops::kZelkInfoFile, InfoFile(*c.info_before == 't'));
        if (c.skip_eula) ::setenv("ZELK_SKIP_EULA", c.skip_eula, 1);
        // Sets what a product info file loaded at start-up would have set.
        ops::SetSendTelemetry(c.consent_before);
        // No case may log anything: the prompts write to standard output only, and a successful
        // save adds no line.
        test::LogCapture capture;
        EXPECT_EQ(WithConsole(c.input, acceptEULA), c.printed);
        EXPECT_EQ(ops::telemetryState().sendTelemetry, c.consent);
        // Every case expects the file to exist after the call, including cases where only the
        // agreement, or nothing, was shown.
        EXPECT_EQ(test::Slurp(ops::kZelkInfoFile), InfoFile(c.consent));
        EXPECT_TRUE(capture.lines().empty());
        ::unsetenv("ZELK_SKIP_EULA");
    }
}

TEST_F(ConsentTest, RefusedAgreementEndsTheRunAndWritesNothing) {
    // EXPECT_EXIT runs the call in a child process; " N ", spaces and all, refuses and ends it
    // with status 1. The child never restores the descriptors, so its text stays in the "stdout"
    // file that the parent reads next.
    EXPECT_EXIT(WithConsole(" N \n", acceptEULA), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(test::Slurp("stdout"), std::string(kAgreement) + "Zelk installation canceled\n");
    // A refusal ends the run before any save, so not even the configuration directory is made.
    EXPECT_FALSE(fs::exists(ops::kZelkConfigDir));
}

// A stop request ends the prompt without waiting for an answer, even one
// that is there, and saves nothing; the prompt's line is ended.
TEST_F(ConsentTest, AStopAtThePromptEndsTheRunWithoutAnAnswer) {
    // The stop is requested before the prompt starts, yet the input already holds answers. The
    // prompt must still end without reading them, with status 130, which is 128 plus SIGINT's
    // number 2. The logger writes to stdout, which WithConsole redirects, so the error line is
    // captured too.
    EXPECT_EXIT(
        {
            ops::Logger& log = ops::standardLogger();
            log.SetWriter(ops::StreamWriter(stdout));
            log.SetFormatter(std::make_shared<ops::ZELKLogFormatter>());
            ops::RequestStop(SIGINT);
            WithConsole("y\ny\n", acceptEULA);
        },
        ::testing::ExitedWithCode(130), "");
    // The line break before ERROR ends the unfinished prompt line; MaskLogTimes puts "time" where
    // the stamp was.
    EXPECT_EQ(test::MaskLogTimes(test::Slurp("stdout")),
              std::string(kAgreement) + "\nERROR[time] Stopped by SIGINT: Waiting for an answer     \n");
    EXPECT_FALSE(fs::exists(ops::kZelkConfigDir));
}

TEST_F(ConsentTest, AFailedSaveIsAWarningAfterThePrompts) {
    // A regular file where the configuration directory belongs makes the save fail after both
    // prompts have been answered.
    test::Spit(ops::kZelkConfigDir, "a file where the directory should be");
    test::LogCapture capture;
    WithConsole("y\ny\n", acceptEULA);
    // The failure is one warning line naming the file, and the consent still holds in memory.
    EXPECT_THAT(capture.lines(), ::testing::ElementsAre(::testing::StartsWith(
                                     "warning: Failed to save Zelk Info to /etc/zelk/zelk-info.json file. Error: ")));
    EXPECT_TRUE(ops::telemetryState().sendTelemetry);
}

// Shared parameter values; tests copy these and change single fields.
const model::ZELK kZelk = {.Home = "/opt/norvalis/zelk",
                           .Data = "/data/norvalis",
                           .Log = "/var/log/norvalis",
                           .Owner = "zelk",
                           .Username = "admin",
                           .Password = "Portal-Pass1",
                           .LauncherServices = {"snmp_col_vk", "kafka_fwd_vk"},
                           .Tools = {}};
const model::Rabbitmq kRabbitmq = {
    .Username = "broker", .Password = "Broker-Pass1", .VHost = "vk", .Cluster = "zelk-cluster"};

// A record an earlier run left readable by others is made root's alone; its
// owner stays.
TEST_F(ConsentTest, ParametersAreSavedForRootAloneAndReadBack) {
    // Sets the value that ends the record as "telemetry: true".
    ops::SetSendTelemetry(true);
    // An older, longer record that others can read. The save must cut it down to the new text and
    // tighten its mode.
    test::Spit(kParametersFile, "left: by an earlier run\nwith: more lines than this one\n" + std::string(400, '#'),
               0644);
    // Needs root, as the sandbox gives. These ids must survive the save.
    ASSERT_EQ(::chown(kParametersFile, 1234, 4321), 0);
    test::LogCapture capture;
    // The third argument becomes the record's "uid" line.
    saveParameters(kZelk, kRabbitmq, "1ad1e21586b3f36ff963454f562d47fd");
    EXPECT_TRUE(capture.lines().empty());
    // Owner and group are kept; the mode becomes 0600.
    EXPECT_EQ(test::OwnerAndMode(kParametersFile), (test::Owned{1234, 4321, 0600}));
    EXPECT_EQ(test::Slurp(kParametersFile),
              "uid: 1ad1e21586b3f36ff963454f562d47fd\n"
              "rabbitmq:\n"
              "  username: broker\n"
              "  password: Broker-Pass1\n"
              "  vhost: vk\n"
              "  cluster: zelk-cluster\n"
              "zelk:\n"
              "  home: /opt/norvalis/zelk\n"
              "  data: /data/norvalis\n"
              "  log: /var/log/norvalis\n"
              "  owner: zelk\n"
              "  username: admin\n"
              "  password: Portal-Pass1\n"
              "  launcher_services:\n"
              "    - snmp_col_vk\n"
              "    - kafka_fwd_vk\n"
              "  tools: []\n"
              "telemetry: true\n");
}

// Values that YAML would otherwise read as something else come back as
// written.
TEST_F(ConsentTest, AnyTextSurvivesTheRecord) {
    // Each value would be read as something else if written bare. The set covers empty text,
    // boolean and null words, numbers, flow and block markers, a comment sign, quotes, leading or
    // trailing space, a percent sign, control characters and non-ASCII letters.
    for (const std::string value : {"", "yes", "~", "null", "123", "0x1F", "a: b", "- x", "#c", "'q'", "\"q\"", " lead",
                                    "trail ", "100%", "multi\nline", "tab\there", "ünï"}) {
        SCOPED_TRACE(value);
        model::ZELK zelk = kZelk;
        zelk.Password = value;
        // The value also passes through the tools list, so sequence items must be written the same
        // safe way as scalars.
        zelk.Tools = {value};
        model::Rabbitmq rabbitmq = kRabbitmq;
        rabbitmq.VHost = value;
        saveParameters(zelk, rabbitmq, value);
        // Decoding the saved text must give back the same structures, with Ping false.
        Result<model::ZELKConfig> back = DecodeZELKConfig(test::Slurp(kParametersFile));
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, (model::ZELKConfig{.UID = value, .RabbitMQ = rabbitmq, .ZELK = zelk, .Ping = false}));
    }
}

// A link at the record's name in a directory others can write may be
// anyone's: the save refuses it, and the file it leads to keeps its bytes and
// its mode.
TEST_F(ConsentTest, ALinkPlantedAtTheRecordIsNotFollowed) {
    // The working directory is made writable by all, with the sticky bit set.
    fs::permissions(work_.path(), fs::perms::all | fs::perms::sticky_bit);
    const fs::path target = work_.path() / "private/secret";
    // The target is readable by others but sits inside a directory that only its owner can enter.
    test::Spit(target, "root's\n", 0644);
    fs::permissions(target.parent_path(), fs::perms::owner_all);
    // The link takes the record's name before the save runs.
    fs::create_symlink(target, kParametersFile);
    test::LogCapture capture;
    saveParameters(kZelk, kRabbitmq, "u");
    // One error line and no write: the link stays, and the target keeps its text and its mode
    // 0644.
    EXPECT_THAT(capture.lines(),
                ::testing::ElementsAre("error: open installed.yaml: too many levels of symbolic links"));
    EXPECT_EQ(fs::read_symlink(kParametersFile), target);
    EXPECT_EQ(test::Slurp(target), "root's\n");
    EXPECT_EQ(test::ModeOf(target), 0644u);
}

TEST_F(ConsentTest, AnUnwritableRecordIsOneErrorLine) {
    // A directory at the record's path makes the open fail. The error is logged once, naming the
    // record by its relative name.
    fs::create_directory(kParametersFile);
    test::LogCapture capture;
    saveParameters(kZelk, kRabbitmq, "u");
    EXPECT_THAT(capture.lines(), ::testing::ElementsAre("error: open installed.yaml: is a directory"));
}

TEST_F(ConsentTest, ParametersLoggedWithoutPasswords) {
    model::ZELK zelk = kZelk;
    zelk.Home = "/opt/100%zelk";
    test::LogCapture capture;
    // One info entry lists the flags and fields. Both passwords show as "[not shown]", and the
    // percent sign in home prints as it stands rather than acting as a format directive.
    printParameters(zelk, kRabbitmq, {.HTTP = true, .AMQP = false});
    EXPECT_THAT(capture.lines(), ::testing::ElementsAre("info: Installing Zelk using the following parameters:\n"
                                                        "    http:                true\n"
                                                        "    amqp:                false\n"
                                                        "    zelk.owner:          zelk\n"
                                                        "    zelk.home:           /opt/100%zelk\n"
                                                        "    zelk.data:           /data/norvalis\n"
                                                        "    zelk.log:            /var/log/norvalis\n"
                                                        "    zelk.username:       admin\n"
                                                        "    zelk.password:       [not shown]\n"
                                                        "    rabbitmq.username:   broker\n"
                                                        "    rabbitmq.password:   [not shown]\n"
                                                        "    rabbitmq.vhost:      vk\n"
                                                        "    rabbitmq.cluster:    zelk-cluster\n\n"));
}

TEST_F(ConsentTest, FoundInstallationBlock) {
    // Sets the version the header reports. printZelkInfo prints the owner and three paths, not the
    // credentials.
    SetInstalledState({.installedVersion = "3.1.0"});
    // With empty input, WithConsole serves only to capture standard output.
    EXPECT_EQ(WithConsole("", [] { printZelkInfo(kZelk); }),
              "Found Zelk 3.1.0\n"
              "    zelk.owner:     zelk\n"
              "    zelk.home:      /opt/norvalis/zelk\n"
              "    zelk.data:      /data/norvalis\n"
              "    zelk.log:       /var/log/norvalis\n\n");
}

}  // namespace
}  // namespace zelk::driver
