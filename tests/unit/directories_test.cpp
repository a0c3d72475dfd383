// Directory creation against paths inside a temporary directory.
#include "ops/directories.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/file_mode.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::ops {
namespace {

namespace fs = std::filesystem;

using test::ModeOf;
using test::UmaskScope;

// Every directory the call creates, not just the last, gets the mode less the mask. For example,
// 0755 under 0077 gives 0700, and under 0022 stays 0755.
TEST(MkdirAll, NewDirectoriesGetTheModeLessTheMask) {
    for (mode_t mask : {0000, 0022, 0077}) {
        SCOPED_TRACE(mask);
        for (mode_t mode : {0755, 0700}) {
            test::TempDir dir;
            UmaskScope scope(mask);
            EXPECT_FALSE(MkdirAll(dir / "a/b/c", mode).failed());
            for (const char* made : {"a", "a/b", "a/b/c"}) {
                EXPECT_EQ(ModeOf(dir.path() / made), mode & ~mask) << made;
            }
        }
    }
}

TEST(MkdirAll, ExistingDirectoriesKeepTheirMode) {
    test::TempDir dir;
    fs::create_directory(dir.path() / "a");
    fs::permissions(dir.path() / "a", fs::perms(0750));
    fs::create_directory(dir.path() / "a/b");
    fs::permissions(dir.path() / "a/b", fs::perms(0711));
    UmaskScope scope(022);
    // Directories that already exist count as success and are not changed: a keeps 0750 and a/b
    // keeps 0711 even though 0700 is asked for.
    EXPECT_FALSE(MkdirAll(dir / "a/b", 0700).failed());
    // Only c is new, so only c gets 0755. A trailing slash is accepted.
    EXPECT_FALSE(MkdirAll(dir / "a/b/c/", 0755).failed());
    EXPECT_EQ(ModeOf(dir.path() / "a"), 0750u);
    EXPECT_EQ(ModeOf(dir.path() / "a/b"), 0711u);
    EXPECT_EQ(ModeOf(dir.path() / "a/b/c"), 0755u);
    // Doubled slashes and "." components are accepted when every directory already exists.
    EXPECT_FALSE(MkdirAll(dir / "a//b/./c/", 0755).failed());
}

TEST(MkdirAll, AFileInTheWayFails) {
    test::TempDir dir;
    test::Spit(dir.path() / "file", "x", 0644);
    Error at_path = MkdirAll(dir / "file", 0755);
    EXPECT_EQ(at_path.text(), "mkdir " + (dir / "file") + ": not a directory");
    // The error names the file in the way, not the path asked for, even when the file is an
    // ancestor of that path.
    Error at_parent = MkdirAll(dir / "file/sub/dir", 0755);
    EXPECT_EQ(at_parent.text(), "mkdir " + (dir / "file") + ": not a directory");
}

}  // namespace
}  // namespace zelk::ops
