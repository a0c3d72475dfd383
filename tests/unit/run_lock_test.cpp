// The run lock against lock files the tests make in a temporary directory.
#include "ops/run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ops/unique_fd.h"
#include "support/file_mode.h"
#include "support/hang_guard.h"
#include "support/log_capture.h"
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

// What was left at the lock's path and not made by a run could be held open
// by someone else, who would keep every run out with a lock of their own:
// it is replaced by a new file, named in a warning with what was wrong, and
// the lock is taken on the new file, which a second run then finds taken.
// What a link or a second link names is left as it was.
TEST(TakeRunLock, ReplacesAFileItDidNotMake) {
    test::HangGuard guard;
    const struct {
        const char* name;
        void (*plant)(const std::string& path, const test::TempDir& dir);
        std::string flaw;
        bool needs_root = false;
    } cases[] = {
        {"mode", [](const std::string& path, const test::TempDir&) { test::Spit(path, "left\n", 0644); },
         "mode 0644, not 0600"},
        {"link",
         [](const std::string& path, const test::TempDir& dir) {
             test::Spit(dir / "target", "kept\n", 0644);
             fs::create_symlink(dir / "target", path);
         },
         "a symbolic link"},
        {"fifo", [](const std::string& path, const test::TempDir&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "not a regular file"},
        {"hard link",
         [](const std::string& path, const test::TempDir& dir) {
             test::Spit(dir / "target", "kept\n", 0600);
             fs::create_hard_link(dir / "target", path);
         },
         "2 links, not 1"},
        {"owner",
         [](const std::string& path, const test::TempDir&) {
             test::Spit(path, "", 0600);
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         },
         "owned by uid 65534, not by uid 0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) continue;
        test::TempDir dir;
        const std::string path = dir / "installer.lock";
        test::UmaskScope mask(0);
        c.plant(path, dir);
        // Another's shared lock on what was there, open before the run.
        UniqueFd other(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (other) {
            ASSERT_EQ(::flock(other.get(), LOCK_SH | LOCK_NB), 0);
        }

        test::LogCapture log;
        Result<std::optional<RunLock>> taken = TakeRunLock(path);
        ASSERT_TRUE(taken) << taken.error().text();
        EXPECT_TRUE(*taken);
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"warning: Replacing the run lock file " + path + ": " + c.flaw});
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(test::OwnerAndMode(path), (test::Owned{::geteuid(), ::getegid(), 0600}));
        EXPECT_EQ(fs::hard_link_count(path), 1u);
        EXPECT_EQ(test::Slurp(path), "");
        if (fs::exists(dir / "target")) {
            EXPECT_EQ(test::Slurp(dir / "target"), "kept\n");
        }
        // Nothing but the lock file is left beside it.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename());
        names.erase("target");
        EXPECT_EQ(names, std::set<std::string>{"installer.lock"});

        log.Clear();
        Result<std::optional<RunLock>> second = TakeRunLock(path);
        ASSERT_TRUE(second) << second.error().text();
        EXPECT_FALSE(*second) << "a second run is kept out";
        EXPECT_EQ(log.lines(), std::vector<std::string>{});
    }
}

// A directory is not removed: the run ends there.
TEST(TakeRunLock, RefusesADirectory) {
    test::TempDir dir;
    const std::string path = dir / "installer.lock";
    fs::create_directories(path + "/kept");
    Result<std::optional<RunLock>> taken = TakeRunLock(path);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().text(), "open " + path + ": is a directory");
    EXPECT_TRUE(fs::is_directory(path + "/kept"));
}

}  // namespace
}  // namespace zelk::ops
