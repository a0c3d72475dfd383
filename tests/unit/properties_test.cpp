/*
 * Checks the properties reader against files written into a temporary directory. Each test writes
 * a file, reads it either by path or through FileBelow with a byte bound, then compares the Get or
 * GetVar results and the captured log lines. LineSyntax fixes the parsing rules for one file that
 * holds many line shapes. The other tests cover files with no pairs, open and read failures that
 * must be both logged and returned, and GetVar's fallback to the process environment.
 */
#include "ops/properties.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/hang_guard.h"
#include "support/log_capture.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::ops {
namespace {

using Lines = std::vector<std::string>;

TEST(Properties, LineSyntax) {
    // A 70000-byte value checks that a long line comes back whole, not cut short.
    const std::string long_value(70000, 'v');
    // Each line tries one rule, and the last line has no newline, so the final pair must still be
    // kept at end of file.
    const std::string file =
        "NAME=\"CentOS Linux\"\n"
        "VERSION=\"7 (Core)\"\n"
        "  KEY = \" a \"\n"
        "A=b=c\n"
        "SINGLE='x y'\n"
        "DOUBLED=\"\"x\"\"\n"
        "INNER=\"say \"hi\" now\"\n"
        "CRLF=value\r\n"
        "# comment without equals\n"
        "#COMMENTED=1\n"
        "export NRVL_HOME=/opt/zelk\n"
        "\n"
        "   \n"
        "no equals here\n"
        "EMPTY=\n"
        "=nameless\n"
        "\"QUOTED\"=q\n"
        "DUP=first\n"
        "DUP=second\n"
        "\xC2\xA0WIDE\xE3\x80\x80=\xE3\x80\x80wide value\xC2\xA0\n"
        "LONG=" +
        long_value +
        "\n"
        "LAST=no line break";
    // Expected lookups. The first '=' splits the line, and blanks around the name and value are
    // trimmed, including the non-ASCII blanks of the WIDE line. Double quotes around a value are
    // dropped but single quotes stay, and a trailing '\r' is cut. A leading '#' or 'export ' stays
    // part of the name, and the later DUP wins. An empty name is kept, and names never defined,
    // such as QUOTED or NRVL_HOME, read as empty.
    const struct {
        std::string name;
        std::string value;
    } cases[] = {
        {"NAME", "CentOS Linux"},
        {"VERSION", "7 (Core)"},
        {"KEY", " a "},
        {"A", "b=c"},
        {"SINGLE", "'x y'"},
        {"DOUBLED", "x"},
        {"INNER", "say \"hi\" now"},
        {"CRLF", "value"},
        {"#COMMENTED", "1"},
        {"export NRVL_HOME", "/opt/zelk"},
        {"NRVL_HOME", ""},
        {"EMPTY", ""},
        {"", "nameless"},
        {"\"QUOTED\"", "q"},
        {"QUOTED", ""},
        {"DUP", "second"},
        {"WIDE", "wide value"},
        {"LONG", long_value},
        {"LAST", "no line break"},
        {"no equals here", ""},
    };

    // The bound passed below a root is file.size(), so a file exactly at its bound must be
    // accepted.
    test::TempDir dir;
    test::Spit(dir / "props", file);
    // The file streamed, and read whole below a root, give one record.
    for (const bool below : {false, true}) {
        SCOPED_TRACE(below ? "below a root" : "by path");
        // A successful read must log nothing at all.
        test::LogCapture log;
        Result<Properties> props =
            below ? ReadFile(FileBelow{dir.path(), "props"}, file.size()) : ReadFile(dir / "props");
        ASSERT_TRUE(props) << props.error().text();
        EXPECT_EQ(log.lines(), Lines{});
        for (const auto& c : cases) EXPECT_EQ(props->Get(c.name), c.value) << c.name;
    }
}

TEST(Properties, FilesWithoutPairsGiveAnEmptyRecord) {
    test::TempDir dir;
    test::Spit(dir / "empty", "");
    test::Spit(dir / "no-pairs", "just text\n# comment\n\n");
    // A wholly empty file and one holding only a line without '=', a comment and a blank line must
    // both give a record where every lookup is empty.
    for (const std::string& path : {dir / "empty", dir / "no-pairs"}) {
        SCOPED_TRACE(path);
        test::LogCapture log;
        Result<Properties> props = ReadFile(path);
        ASSERT_TRUE(props) << props.error().text();
        EXPECT_EQ(props->Get(""), "");
        EXPECT_EQ(props->Get("just text"), "");
        EXPECT_EQ(log.lines(), Lines{});
    }
}

// Nothing to read, or no regular file to read (a FIFO without a writer
// would hold the run), is logged and returned; below a root, so is a file
// larger than the bound.
TEST(Properties, OpenFailureIsLoggedAndReturned) {
    test::HangGuard guard;
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::filesystem::create_directory(dir / "directory");
    // This line is 28 bytes, more than the 16-byte bound used below a root, which gives the
    // too-large case.
    test::Spit(dir / "keys", "zelk_key_0=6b3f0c9a2d7e41f8\n");
    // The error starts with "open" when the path cannot be opened, and with "read" once what was
    // opened is not a regular file or exceeds the bound. The FIFO is refused both by path and
    // below a root.
    const struct {
        std::string path;
        std::string error;
        bool below = false;
    } cases[] = {
        {dir / "missing", "open " + (dir / "missing") + ": no such file or directory"},
        {dir / "fifo", "read " + (dir / "fifo") + ": not a regular file"},
        {dir / "directory", "read " + (dir / "directory") + ": is a directory"},
        {dir / "fifo", "read " + (dir / "fifo") + ": not a regular file", true},
        {dir / "keys", "read " + (dir / "keys") + ": larger than 16 bytes", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        test::LogCapture log;
        // Below a root only the file name is passed, with a bound of 16 bytes.
        Result<Properties> props =
            c.below ? ReadFile(FileBelow{dir.path(), std::filesystem::path(c.path).filename()}, 16) : ReadFile(c.path);
        EXPECT_FALSE(props);
        EXPECT_EQ(props.error().text(), c.error);
        // The returned text is also logged, exactly once, at error level.
        EXPECT_EQ(log.lines(), Lines{"error: " + c.error});
    }
}

TEST(Properties, GetVarFallsBackToTheEnvironment) {
    test::TempDir dir;
    // NRVL_DATA is present but empty in the file, so GetVar below must take the environment's
    // value for it.
    test::Spit(dir / "environment", "NRVL_HOME=/opt/zelk\nNRVL_DATA=\n");
    ::setenv("NRVL_HOME", "/env/home", 1);
    ::setenv("NRVL_DATA", "/env/data", 1);
    ::setenv("NRVL_LOG", "/env/log", 1);
    ::unsetenv("NRVL_UNSET");
    Result<Properties> props = ReadFile(dir / "environment");
    ASSERT_TRUE(props);
    // GetVar takes a non-empty file value first, then the environment, and gives an empty string
    // when neither has one. Get reads only the file, so NRVL_LOG stays empty there.
    EXPECT_EQ(props->GetVar("NRVL_HOME"), "/opt/zelk");
    EXPECT_EQ(props->GetVar("NRVL_DATA"), "/env/data");
    EXPECT_EQ(props->GetVar("NRVL_LOG"), "/env/log");
    EXPECT_EQ(props->GetVar("NRVL_UNSET"), "");
    EXPECT_EQ(props->Get("NRVL_LOG"), "");
}

}  // namespace
}  // namespace zelk::ops
