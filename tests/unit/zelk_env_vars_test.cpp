// The product's lines taken out of a file of environment lines the test makes.
#include "driver/zelk_env_vars.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "ops/line_file.h"
#include "support/file_mode.h"
#include "support/hang_guard.h"
#include "support/log_capture.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::driver {
namespace {

// The cases fix the rule: a line goes when its first byte starts NRVL_, ZELK or
// NORVALIS_LOCAL_REPOSITORY, with case counted, so "NRVL" and "zelk=1" stay. Kept lines are
// written back ending in a single line feed, CRLF lines included. A lone carriage return does not
// split a line, so "A=1\rNRVL_HOME=/x" is kept whole.
TEST(RemoveZelkEnvVars, OnlyLinesBeginningWithAProductPrefixGo) {
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"ProductLinesOfInstallAndTheOldLayout",
         "PATH=\"/usr/local/bin:/usr/bin\"\nNRVL_HOME=/opt/zelk\nNRVL_DATA=/data\nNRVL_LOG=/var/log/zelk\n"
         "NORVALIS_LOCAL_REPOSITORY=/opt/repo\nZELK_SKIP_EULA=yes\n",
         "PATH=\"/usr/local/bin:/usr/bin\"\n"},
        {"IndentedCommentedOrLowerCaseLinesStay",
         "  NRVL_HOME=/opt/zelk\n#NRVL_HOME=/opt/zelk\nnrvl_home=/x\nzelk=1\nNORVALIS_HOME=/x\nMY_ZELK=1\n",
         "  NRVL_HOME=/opt/zelk\n#NRVL_HOME=/opt/zelk\nnrvl_home=/x\nzelk=1\nNORVALIS_HOME=/x\nMY_ZELK=1\n"},
        {"PrefixAloneIsEnough", "NRVL_\nZELK\nZELKFOO\nNORVALIS_LOCAL_REPOSITORY\nNRVL\n", "NRVL\n"},
        {"EmptyLinesStay", "\nNRVL_HOME=/opt/zelk\n\nA=1\n\n", "\n\nA=1\n\n"},
        {"CrlfEndsBecomeLineFeeds", "A=1\r\nNRVL_HOME=/opt/zelk\r\nB=2\r\n", "A=1\nB=2\n"},
        {"LastLineWithoutLineFeedGetsOne", "A=1\nNRVL_LOG=/l\nB=2", "A=1\nB=2\n"},
        {"LoneCarriageReturnInsideALineStays", "A=1\rNRVL_HOME=/x\n", "A=1\rNRVL_HOME=/x\n"},
        {"OnlyProductLinesLeaveAnEmptyFile", "NRVL_HOME=/opt/zelk\r\nZELK_X=1", ""},
        {"EmptyFileStaysEmpty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh directory, so one case's rewrite cannot reach the next.
        test::TempDir dir;
        test::Spit(dir / "environment", c.before);
        test::LogCapture log;
        EXPECT_FALSE(removeZelkEnvVars(dir / "environment").failed());
        EXPECT_EQ(test::Slurp(dir / "environment"), c.after);
        // A removal that succeeds writes nothing to the log, even when lines go.
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(RemoveZelkEnvVars, KeepsTheModeAndOwner) {
    test::TempDir dir;
    const std::string path = dir / "environment";
    test::Spit(path, "NRVL_HOME=/opt/zelk\nA=1\n", 0600);
    // Giving the file to another owner needs root privileges; the rewrite must give back this
    // owner and group, not the test process's own.
    ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
    test::UmaskScope mask(077);
    EXPECT_FALSE(removeZelkEnvVars(path).failed());
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 4321u);
    EXPECT_EQ(test::ModeOf(path), 0600u);
    EXPECT_EQ(test::Slurp(path), "A=1\n");
}

// A rewrite cut short (here by the file size limit, as a full /etc would)
// keeps every line of the administrator's, and the product's too.
TEST(RemoveZelkEnvVars, AWriteCutShortLeavesTheFileWhole) {
    test::TempDir dir;
    const std::string path = dir / "environment";
    const std::string before = "PATH=\"/usr/local/bin:/usr/bin\"\nNRVL_HOME=/opt/zelk\nJAVA_HOME=/usr/lib/jvm\n";
    test::Spit(path, before, 0640);
    ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
    Error err;
    {
        // The kept text is still longer than 12 bytes (its PATH line alone is 31), so the write
        // fails. The block ends the limit before the file is read back.
        test::FileSizeLimit limit(12);
        err = removeZelkEnvVars(path);
    }
    EXPECT_EQ(err.text(), "write " + path + ": file too large");
    // Byte for byte as before, with the product line still in it.
    EXPECT_EQ(test::Slurp(path), before);
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 4321u);
    EXPECT_EQ(test::ModeOf(path), 0640u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(RemoveZelkEnvVars, MissingFileIsTheOpenErrorAndIsNotCreated) {
    test::TempDir dir;
    Error err = removeZelkEnvVars(dir / "environment");
    // The error names the step and the path, followed by the system's message in lower case.
    EXPECT_EQ(err.text(), "open " + (dir / "environment") + ": no such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir / "environment"));
}

TEST(RemoveZelkEnvVars, UnreadableFileIsTheReadErrorAndStays) {
    // Opening a FIFO for reading blocks while no writer has it open, and this one never gets a
    // writer.
    test::HangGuard guard;
    test::TempDir dir;
    std::filesystem::create_directory(dir / "directory");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    // The error says read, not open: for a directory it is the read that fails.
    EXPECT_EQ(removeZelkEnvVars(dir / "directory").text(), "read " + (dir / "directory") + ": is a directory");
    EXPECT_EQ(removeZelkEnvVars(dir / "fifo").text(), "read " + (dir / "fifo") + ": not a regular file");
    // The FIFO is neither removed nor replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
}

// A line the reader cannot hold ends the reading: the file stays whole rather
// than being rewritten without the lines from there on.
TEST(RemoveZelkEnvVars, LineLongerThanTheLimitLeavesTheFileAsItWas) {
    // A line of exactly kMaxLineBytes bytes is the longest that is read. A carriage return counts
    // toward that length, so the same line ending in CRLF is one byte over.
    const std::string longest(ops::kMaxLineBytes, 'x');
    const struct {
        const char* name;
        std::string before;
        std::string after;  // "" for unchanged, with an error
    } cases[] = {
        {"LongestLineIsRead", "NRVL_HOME=/a\n" + longest + "\nB=2\n", longest + "\nB=2\n"},
        {"LongestLineWithCarriageReturnIsTooLong", "NRVL_HOME=/a\n" + longest + "\r\nB=2\n", ""},
        {"OneByteMoreIsTooLong", "NRVL_HOME=/a\n" + longest + "x\nB=2\n", ""},
        {"LastLineWithoutLineFeedTooLong", "NRVL_HOME=/a\nB=2\n" + longest + "x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir / "environment";
        test::Spit(path, c.before);
        Error err = removeZelkEnvVars(path);
        // Any over-long line fails the whole call, even after a product line was already seen, and
        // leaves every byte as it was.
        if (c.after.empty()) {
            EXPECT_EQ(err.text(), "read " + path + ": line too long");
            EXPECT_EQ(test::Slurp(path), c.before);
        } else {
            EXPECT_FALSE(err.failed()) << err.text();
            EXPECT_EQ(test::Slurp(path), c.after);
        }
    }
}

}  // namespace
}  // namespace zelk::driver
