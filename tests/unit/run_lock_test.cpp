// The run lock against lock files the tests make in a temporary directory.
#include "ops/run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ops/unique_fd.h"
#include "support/file_mode.h"
#include "support/hang_guard.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::ops {
namespace {

namespace fs = std::filesystem;

// Another holder keeps the lock from this process; once it lets go, the
// lock is taken and stays taken while its value lives.
TEST(TakeRunLock, OneHolderAtATime) {
    test::TempDir dir;
    const std::string path = dir / "lock/installer.lock";
    test::UmaskScope mask(0);
    test::Spit(path, "kept\n", 0600);

    // A second open file is a second holder, as another process's would be.
    UniqueFd other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    Result<std::optional<RunLock>> taken = TakeRunLock(path);
    ASSERT_TRUE(taken) << taken.error().text();
    EXPECT_FALSE(*taken);

    other.Reset();
    taken = TakeRunLock(path);
    ASSERT_TRUE(taken) << taken.error().text();
    EXPECT_TRUE(*taken);
    EXPECT_EQ(test::Slurp(path), "kept\n");
    Result<std::optional<RunLock>> again = TakeRunLock(path);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_FALSE(*again) << "held already, by this process too";

    UniqueFd after(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::flock(after.get(), LOCK_EX | LOCK_NB), -1) << "the lock is still held";
    taken->reset();
    EXPECT_EQ(::flock(after.get(), LOCK_EX | LOCK_NB), 0) << "let go with its value";
}

TEST(TakeRunLock, MakesTheFileAndItsDirectory) {
    test::TempDir dir;
    const std::string path = dir / "run/lock/installer.lock";
    test::UmaskScope mask(0);
    Result<std::optional<RunLock>> taken = TakeRunLock(path);
    ASSERT_TRUE(taken) << taken.error().text();
    EXPECT_TRUE(*taken);
    EXPECT_EQ(test::ModeOf(dir / "run/lock"), 0755u);
    EXPECT_EQ(test::ModeOf(path), 0600u);
    EXPECT_EQ(test::Slurp(path), "");
}

// A file left with another mode, which anyone could open and hold a shared
// lock on, is made root's alone before the lock is taken; its content stays.
TEST(TakeRunLock, AFileFoundIsGivenMode0600) {
    test::TempDir dir;
    const std::string path = dir / "installer.lock";
    test::UmaskScope mask(0);
    test::Spit(path, "left\n", 0644);
    Result<std::optional<RunLock>> taken = TakeRunLock(path);
    ASSERT_TRUE(taken) << taken.error().text();
    EXPECT_TRUE(*taken);
    EXPECT_EQ(test::ModeOf(path), 0600u);
    EXPECT_EQ(test::Slurp(path), "left\n");
}

// What someone else could have put in its place is refused, without
// following a link, waiting on a FIFO or locking a file of another user.
TEST(TakeRunLock, RefusesWhatItDidNotMake) {
    test::HangGuard guard;
    test::TempDir dir;
    const struct {
        const char* name;
        void (*plant)(const std::string& path, const test::TempDir& dir);
        std::string reason;
    } cases[] = {
        {"link",
         [](const std::string& path, const test::TempDir& dir) {
             test::Spit(dir / "target", "");
             fs::create_symlink(dir / "target", path);
         },
         "open {}: too many levels of symbolic links"},
        {"fifo", [](const std::string& path, const test::TempDir&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "lock {}: not a regular file"},
        {"directory", [](const std::string& path, const test::TempDir&) { fs::create_directory(path); },
         "open {}: is a directory"},
        {"hard link",
         [](const std::string& path, const test::TempDir& dir) {
             test::Spit(dir / "other", "", 0600);
             fs::create_hard_link(dir / "other", path);
         },
         "lock {}: the file has 2 links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".lock");
        c.plant(path, dir);
        Result<std::optional<RunLock>> taken = TakeRunLock(path);
        ASSERT_FALSE(taken);
        std::string reason = c.reason;
        reason.replace(reason.find("{}"), 2, path);
        EXPECT_EQ(taken.error().text(), reason);
    }
}

TEST(TakeRunLock, RefusesAFileOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    test::TempDir dir;
    const std::string path = dir / "installer.lock";
    test::Spit(path, "", 0600);
    ASSERT_EQ(::chown(path.c_str(), 1000, 1000), 0);
    Result<std::optional<RunLock>> taken = TakeRunLock(path);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().text(), "lock " + path + ": owned by uid 1000, not by uid 0");
}

}  // namespace
}  // namespace zelk::ops
