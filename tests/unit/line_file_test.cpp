// Files of lines, against files the tests make in a temporary directory.
#include "ops/line_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/file_mode.h"
#include "support/log_capture.h"
#include "support/log_lines.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::ops {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

using test::Owned;
using test::OwnerAndMode;

TEST(CheckLineInFile, SubstringPerLine) {
    const std::string at_limit(kMaxLineBytes, 'x');
    const std::string too_long(70000, 'x');
    const struct {
        std::string content;
        std::string text;
        bool found;
        bool too_long;
    } cases[] = {
        {"NRVL_HOME=/opt/zelk\n", "NRVL_HOME=/opt/zelk", true, false},
        {"A=1\nNRVL_HOME=/opt/zelk2\n", "NRVL_HOME=/opt/zelk", true, false},
        {"#NRVL_HOME=/opt/zelk", "NRVL_HOME=/opt/zelk", true, false},
        {"NRVL_HOME=/opt\n", "NRVL_HOME=/opt/zelk", false, false},
        {"NRVL_HOME=/opt\n/zelk\n", "NRVL_HOME=/opt\n/zelk", false, false},
        {"A=1\r\n", "A=1\r", false, false},
        {"A=1\r\n", "A=1", true, false},
        {"", "", false, false},
        {"\n", "", true, false},
        {"x", "", true, false},
        {too_long + "\nNEEDLE\n", "NEEDLE", false, true},
        {"NEEDLE\n" + too_long + "\n", "NEEDLE", true, false},
        {at_limit + "\nNEEDLE\n", "NEEDLE", true, false},
        {at_limit.substr(1) + "\r\nNEEDLE\n", "NEEDLE", true, false},
        {at_limit + "x\nNEEDLE\n", "NEEDLE", false, true},
        {at_limit.substr(1) + "y", "xy", true, false},
        {at_limit + "y", "xy", false, true},
    };
    test::TempDir dir;
    const std::string path = dir / "environment";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 40) + " / " + c.text);
        test::Spit(path, c.content);
        test::LogCapture log;
        Result<bool> found = CheckLineInFile(path, c.text);
        EXPECT_EQ(found.value_or(false), c.found);
        EXPECT_EQ(found.error().text(), c.too_long ? "read " + path + ": line too long" : "");
        EXPECT_EQ(!found, c.too_long);
        EXPECT_EQ(log.lines(), Lines{});
    }
}

// Only trailing blanks, tabs and carriage returns are set aside.
TEST(SameLine, WantsTheWholeLine) {
    const struct {
        std::string line;
        std::string text;
        bool same;
    } cases[] = {
        {"NRVL_HOME=/opt/zelk", "NRVL_HOME=/opt/zelk", true},
        {"NRVL_HOME=/opt/zelk2", "NRVL_HOME=/opt/zelk", false},
        {"#NRVL_HOME=/opt/zelk", "NRVL_HOME=/opt/zelk", false},
        {" NRVL_HOME=/opt/zelk", "NRVL_HOME=/opt/zelk", false},
        {"NRVL_HOME=/opt/zelk \t\r", "NRVL_HOME=/opt/zelk", true},
        {"NRVL_HOME=/opt/zelk\r", "NRVL_HOME=/opt/zelk", true},
        {"NRVL_HOME=/opt/zelk", "NRVL_HOME=/opt/zelk ", true},
        {"", "", true},
        {" ", "", true},
        {"x", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameLine(c.line, c.text), c.same) << c.line << " / " << c.text;
        EXPECT_EQ(SameLine(c.text, c.line), c.same) << c.text << " / " << c.line;
    }
}

TEST(CheckLineInFile, MissingFile) {
    test::TempDir dir;
    Result<bool> found = CheckLineInFile(dir / "missing", "x");
    EXPECT_FALSE(found);
    EXPECT_EQ(found.error().text(), "open " + (dir / "missing") + ": no such file or directory");
}

TEST(AppendLinesAtomically, AddsEveryLineOrNone) {
    const struct {
        std::string before;
        std::string after;
    } cases[] = {
        {"", "B=2\nC=3\n"},         {"A=1\n", "A=1\nB=2\nC=3\n"},
        {"A=1", "A=1\nB=2\nC=3\n"}, {"A=1\r\n", "A=1\r\nB=2\nC=3\n"},
        {"\n", "\nB=2\nC=3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        test::TempDir dir;
        const std::string path = dir / "environment";
        test::Spit(path, c.before, 0640);
        ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
        {
            // Room for the old bytes and part of the new line only.
            test::FileSizeLimit limit(c.before.size() + 3);
            EXPECT_EQ(AppendLinesAtomically(path, {"B=2", "C=3"}).text(), "write " + path + ": file too large");
        }
        EXPECT_EQ(test::Slurp(path), c.before);

        test::LogCapture log;
        EXPECT_FALSE(AppendLinesAtomically(path, {"B=2", "C=3"}).failed());
        EXPECT_EQ(test::Slurp(path), c.after);
        EXPECT_EQ(OwnerAndMode(path), (Owned{1234, 4321, 0640}));
        EXPECT_EQ(log.lines(), Lines{});
    }

    test::TempDir dir;
    const std::string missing = dir / "environment";
    EXPECT_EQ(AppendLinesAtomically(missing, {"B=2"}).text(), "open " + missing + ": no such file or directory");
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace zelk::ops
