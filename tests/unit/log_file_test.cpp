#include "driver/log_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "driver/current_run.h"
#include "driver/log_level.h"
#include "ops/log_formatter.h"
#include "support/log_capture.h"
#include "support/log_lines.h"
#include "support/pattern.h"
#include "support/spawn.h"
#include "support/work_dir.h"

namespace zelk::driver {
namespace {

namespace fs = std::filesystem;
using test::Slurp;

// Runs each case in a fresh working directory with a logger of its own that
// writes the console lines into `console_`.
class LogFileTest : public ::testing::Test {
  protected:
    LogFileTest() {
        logger_.SetFormatter(std::make_shared<ops::ZELKLogFormatter>());
        logger_.SetWriter([this](std::string_view line) { console_ += line; });
    }

    test::ScopedWorkDir dir_;
    ops::Logger logger_;
    std::string console_;
};

TEST(LogFileName, IsThePrefixAndTheLocalStartTime) {
    auto time = std::chrono::system_clock::from_time_t(1614852672);  // 2021-03-04 10:11:12 UTC
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(logFileName("install-", time), "install-2021-03-04-10.11.12.log");
    ::setenv("TZ", "EST5", 1);
    ::tzset();
    EXPECT_EQ(logFileName("remove-", time), "remove-2021-03-04-05.11.12.log");
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(LogFileTest, FileIsNamedForNowAndAppearsWithItsFirstLine) {
    auto before = std::chrono::system_clock::now();
    std::string name = setLogToFile("upgrade-", logger_);
    auto after = std::chrono::system_clock::now();
    EXPECT_TRUE(test::Pattern(R"(upgrade-\d{4}-\d\d-\d\d-\d\d\.\d\d\.\d\d\.log)").Matches(name)) << name;
    EXPECT_TRUE(name == logFileName("upgrade-", before) || name == logFileName("upgrade-", after)) << name;
    EXPECT_FALSE(fs::exists(name));
    logger_.LogInfo("first");
    EXPECT_TRUE(fs::exists(name));
}

TEST_F(LogFileTest, LinesAreTheConsoleLines) {
    std::string name = setLogToFile("install-", logger_);
    logger_.SetLevel(ops::Level::kDebug);
    logger_.LogError("Unable to start launcher_vk");
    logger_.LogWarning("SELinux is enabled");
    logger_.LogInfo("Installed Zelk in 12.34 seconds \u2713");
    logger_.LogDebug("line one\nline two");
    EXPECT_EQ(Slurp(name), console_);
    EXPECT_EQ(std::count(console_.begin(), console_.end(), '\n'), 5);
}

TEST_F(LogFileTest, LevelFiltersConsoleAndFileAlike) {
    std::string name = setLogToFile("install-", logger_);
    ASSERT_FALSE(setLogLevel("warn", logger_).failed());
    logger_.LogDebug("debug hidden");
    logger_.LogInfo("info hidden");
    logger_.LogWarning("warning shown");
    logger_.LogError("error shown");
    EXPECT_EQ(Slurp(name), console_);
    EXPECT_EQ(console_.find("hidden"), std::string::npos);
    EXPECT_NE(console_.find("warning shown"), std::string::npos);
    EXPECT_NE(console_.find("error shown"), std::string::npos);
}

TEST_F(LogFileTest, TraceLinesStayOnTheConsole) {
    std::string name = setLogToFile("install-", logger_);
    logger_.SetLevel(ops::Level::kTrace);
    logger_.Log(ops::Level::kTrace, "trace");
    EXPECT_FALSE(fs::exists(name));
    EXPECT_NE(console_.find("trace"), std::string::npos);
}

TEST_F(LogFileTest, ModeIs0666LessTheFileCreationMask) {
    struct Case {
        mode_t mask;
        mode_t mode;
    };
    for (const Case& c : {Case{0022, 0644}, Case{0077, 0600}, Case{0, 0666}, Case{0027, 0640}}) {
        mode_t saved = ::umask(c.mask);
        LogFileHook hook("mode.log");
        EXPECT_FALSE(hook.Fire({4, std::chrono::system_clock::now(), "line"}).failed());
        ::umask(saved);
        struct stat st {};
        ASSERT_EQ(::stat("mode.log", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mask;
        fs::remove("mode.log");
    }
}

TEST_F(LogFileTest, AppendsToAnExistingFile) {
    test::Spit("same-second.log", "earlier run\n", 0600);
    LogFileHook hook("same-second.log");
    ops::LogEntry entry{3, std::chrono::system_clock::now(), "again"};
    ASSERT_FALSE(hook.Fire(entry).failed());
    std::string line;
    ops::ZELKLogFormatter().Format(entry, line);
    EXPECT_EQ(Slurp("same-second.log"), "earlier run\n" + line);
    struct stat st {};
    ASSERT_EQ(::stat("same-second.log", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A run log that cannot be written (a read-only package directory, a full
// disk) is named once, at the first line it would take, with the working
// directory and why; then the console carries the run alone, nothing on
// standard error, and the file is not tried again.
TEST_F(LogFileTest, AFailedRunLogIsNamedOnceAndTheConsoleCarriesTheRun) {
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {"missing/install-x.log", "open missing/install-x.log: no such file or directory"},
        {"/dev/full", "write /dev/full: no space left on device"},
    };
    const std::string dir = fs::current_path().string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A logger per case: a hook once added stays.
        ops::Logger failing;
        std::string shown;
        const ops::LogWriter console = [&shown](std::string_view line) { shown += line; };
        failing.SetFormatter(std::make_shared<ops::ZELKLogFormatter>());
        failing.SetWriter(console);
        failing.AddHook(std::make_shared<LogFileHook>(c.path, console));
        ::testing::internal::CaptureStderr();
        failing.LogInfo("Installing Norvalis Zelk version 3.2.0");
        fs::create_directory("missing");
        failing.LogWarning("SELinux is enabled");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(test::MaskLogTimes(shown), "WARNING[time] The run log cannot be kept in " + dir + ": " + c.error +
                                                 " \n"
                                                 "INFO [time] Installing Norvalis Zelk version 3.2.0       \n"
                                                 "WARNING[time] SELinux is enabled                           \n");
        EXPECT_FALSE(fs::exists("missing/install-x.log"));
        EXPECT_EQ(logFileFailure().text(), c.error);
        fs::remove("missing");
        SetLogFileFailure(Error());
    }
}

// The run log file's copy at the end of an install or upgrade, through the
// standard logger as the run has it.
TEST_F(LogFileTest, CopyIntoTheLogDirectory) {
    constexpr const char* kName = "install-2021-03-04-10.11.12.log";
    const struct {
        const char* name;
        CommandNumber command;
        std::string log_dir;
        bool source_exists;
        std::vector<std::string> lines;
        std::string copy;          // where the copy lands; "" when nothing is copied
        const char* failure = "";  // the run log file's first write failure
    } cases[] = {
        {"install",
         CommandNumber::kInstall,
         "logs",
         true,
         {"info: Copy install-2021-03-04-10.11.12.log", "info:   To logs/install-2021-03-04-10.11.12.log"},
         "logs/install-2021-03-04-10.11.12.log"},
        {"upgrade",
         CommandNumber::kUpgrade,
         "./logs/",
         true,
         {"info: Copy install-2021-03-04-10.11.12.log", "info:   To logs/install-2021-03-04-10.11.12.log"},
         "logs/install-2021-03-04-10.11.12.log"},
        {"remove", CommandNumber::kRemove, "logs", true, {}, ""},
        {"no log directory",
         CommandNumber::kUpgrade,
         "",
         true,
         {"warning: The run log file install-2021-03-04-10.11.12.log was not copied: the log directory is not known "
          "(no NRVL_LOG in /etc/environment)"},
         ""},
        {"the working directory", CommandNumber::kInstall, ".", true, {}, ""},
        {"no run log file",
         CommandNumber::kInstall,
         "logs",
         false,
         {"warning: The run log file install-2021-03-04-10.11.12.log was not copied to logs: it could not be made in "
          "the working directory"},
         ""},
        {"no run log file, its write failed",
         CommandNumber::kInstall,
         "logs",
         false,
         {"warning: The run log file install-2021-03-04-10.11.12.log was not copied to logs: it could not be made in "
          "the working directory: open install-2021-03-04-10.11.12.log: read-only file system"},
         "",
         "open install-2021-03-04-10.11.12.log: read-only file system"},
        {"missing log directory",
         CommandNumber::kInstall,
         "gone",
         true,
         {"warning: The run log file install-2021-03-04-10.11.12.log was not copied: the log directory gone is "
          "not there"},
         ""},
    };
    SetLogFileName(kName);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directory("logs");
        if (c.source_exists) test::Spit(kName, "ERROR[2021-03-04 10:11:12] a line\n");
        SetLogFileFailure(*c.failure == '\0' ? Error() : Error(c.failure));
        {
            test::LogCapture capture;
            copyLogFile(c.command, model::ZELK{.Log = c.log_dir});
            EXPECT_EQ(capture.lines(), c.lines);
        }
        // The run log file stays as it was; the copy holds the same bytes.
        EXPECT_EQ(Slurp(kName), c.source_exists ? "ERROR[2021-03-04 10:11:12] a line\n" : "");
        EXPECT_EQ(fs::exists(kName), c.source_exists);
        EXPECT_EQ(Slurp(c.copy), c.copy.empty() ? "" : "ERROR[2021-03-04 10:11:12] a line\n");
        EXPECT_EQ(fs::is_empty("logs"), c.copy.empty());
        fs::remove_all("logs");
        fs::remove(kName);
    }
    SetLogFileName("");
    SetLogFileFailure(Error());
}

// The copy names why there is no run log file: the hook's first failure.
TEST_F(LogFileTest, TheFirstFailedWriteIsKeptForTheCopy) {
    SetLogFileFailure(Error());
    ops::Logger failing;
    const ops::LogWriter console = [](std::string_view) {};
    failing.SetWriter(console);
    failing.AddHook(std::make_shared<LogFileHook>("missing/install-x.log", console));
    failing.AddHook(std::make_shared<LogFileHook>("/dev/full", console));
    failing.LogInfo("a line");
    failing.LogInfo("another");
    EXPECT_EQ(logFileFailure().text(), "open missing/install-x.log: no such file or directory");
    SetLogFileFailure(Error());
}

}  // namespace
}  // namespace zelk::driver
