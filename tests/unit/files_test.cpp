// Files and directories named by their path, against files the tests make
// in a temporary directory.
#include "ops/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "ops/line_file.h"
#include "ops/unique_fd.h"
#include "support/hang_guard.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::ops {
namespace {

namespace fs = std::filesystem;

TEST(RenameDir, MovesTheTreeInPlace) {
    test::TempDir dir;
    test::Spit(dir / "home/etc/a.json", "{}\n");
    ASSERT_FALSE(RenameDir(dir / "home", dir / "backup").failed());
    EXPECT_FALSE(fs::exists(dir / "home"));
    EXPECT_EQ(test::Slurp(dir / "backup/etc/a.json"), "{}\n");
}

// Whatever is at the new name stays, an empty directory too (which rename
// alone would replace), and so does the tree.
TEST(RenameDir, NeverOverAnythingAtTheNewName) {
    for (const char* taken : {"empty directory", "directory", "file"}) {
        SCOPED_TRACE(taken);
        test::TempDir dir;
        test::Spit(dir / "home/a", "a\n");
        if (std::string(taken) == "file") {
            test::Spit(dir / "backup", "");
        } else {
            fs::create_directory(dir / "backup");
            if (std::string(taken) == "directory") test::Spit(dir / "backup/b", "b\n");
        }
        EXPECT_EQ(RenameDir(dir / "home", dir / "backup").text(),
                  "rename " + (dir / "home") + " " + (dir / "backup") + ": file exists");
        EXPECT_EQ(test::Slurp(dir / "home/a"), "a\n");
        EXPECT_TRUE(fs::exists(dir / "backup"));
    }
}

TEST(RenameDir, MissingHomeIsTheSystemsReason) {
    test::TempDir dir;
    EXPECT_EQ(RenameDir(dir / "home", dir / "backup").text(),
              "rename " + (dir / "home") + " " + (dir / "backup") + ": no such file or directory");
}

// What may lie where a document is expected: only a regular file, through a
// link too, is opened for reading. A FIFO without a writer is refused
// without waiting, and a device that never ends (/dev/zero) is not read.
TEST(OpenForReading, TakesOnlyRegularFiles) {
    test::HangGuard guard;
    test::TempDir dir;
    test::Spit(dir / "file", "content\n");
    fs::create_symlink(dir / "file", dir / "link-to-file");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "link-to-zero");
    fs::create_directory(dir / "directory");
    const struct {
        std::string name;
        std::string error;  // "" when it opens
    } cases[] = {
        {"file", ""},
        {"link-to-file", ""},
        {"fifo", "read " + (dir / "fifo") + ": not a regular file"},
        {"link-to-zero", "read " + (dir / "link-to-zero") + ": not a regular file"},
        {"directory", "read " + (dir / "directory") + ": is a directory"},
        {"missing", "open " + (dir / "missing") + ": no such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<UniqueFd> fd = OpenForReading(dir / c.name);
        EXPECT_EQ(fd.error().text(), c.error);
        if (!fd) continue;
        std::string content;
        EXPECT_EQ(ReadAll(fd->get(), content), 0);
        EXPECT_EQ(content, "content\n");
    }
}

// The readers built on it give its error with the path.
TEST(OpenForReading, DocumentReadersRefuseAFifo) {
    test::HangGuard guard;
    test::TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(ReadWholeFile(fifo).error().text(), "read " + fifo + ": not a regular file");
    EXPECT_EQ(CheckLineInFile(fifo, "x").error().text(), "read " + fifo + ": not a regular file");
}

TEST(JoinPath, OneSlashBetweenNothingAfter) {
    const struct {
        std::string dir, name, joined;
    } cases[] = {
        {"/opt/zelk", "etc/rabbitmq.json", "/opt/zelk/etc/rabbitmq.json"},
        {"/opt//zelk/", "portal_vk/zelk.json", "/opt/zelk/portal_vk/zelk.json"},
        {"./logs/", "install-x.log", "logs/install-x.log"},
        {"", "install-x.log", "install-x.log"},
        {".", "install-x.log", "install-x.log"},
        {"/", "etc", "/etc"},
    };
    for (const auto& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
}

}  // namespace
}  // namespace zelk::ops
