#include "ops/ownership.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "support/file_mode.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::ops {
namespace {

using Argvs = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

TEST(Ownership, GetOwnerNameDropsOneLineFeed) {
    const struct {
        std::string output;
        std::string error;
        std::string owner;
    } cases[] = {
        {"zelk\n", "", "zelk"},
        {"zelk\n\n", "", "zelk\n"},
        {"zelk", "", "zelk"},
        {" zelk \n", "", " zelk "},
        {"stat: cannot statx '/opt/zelk': No such file or directory\n", "exit status 1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        test::RecordingRunner runner;
        runner.SetReply([&](const Command&) {
            return RunResult{c.output, c.error.empty() ? Error() : Error(c.error)};
        });
        test::LogCapture log;
        EXPECT_EQ(GetOwnerName("/opt/zelk"), c.owner);
        EXPECT_EQ(runner.Argvs(), (Argvs{{"stat", "-c", "%U", "/opt/zelk"}}));
        EXPECT_EQ(log.lines(), Lines{});
    }
}

TEST(Ownership, ChownAndChmodLogTheirLineThenRun) {
    const struct {
        std::function<Error()> op;
        std::vector<std::string> argv;
        std::string line;
    } cases[] = {
        {[] { return Own("/opt/zelk", "zelk", "zelk"); },
         {"chown", "-R", "zelk:zelk", "/opt/zelk"},
         "debug: Change of /opt/zelk folder to zelk:zelk"},
        {[] { return SetPermissions("/opt/zelk", "o+xr"); },
         {"chmod", "o+xr", "/opt/zelk"},
         "debug: Change /opt/zelk folder's permissions to o+xr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        {
            test::RecordingRunner runner;
            test::LogCapture log;
            EXPECT_FALSE(c.op().failed());
            EXPECT_EQ(runner.Argvs(), Argvs{c.argv});
            EXPECT_EQ(log.lines(), Lines{c.line});
        }
        {
            test::RecordingRunner runner;
            runner.FailCall(c.argv[0], 1, "invalid user\n", "exit status 1");
            test::LogCapture log;
            EXPECT_EQ(c.op().text(), "exit status 1");
            EXPECT_EQ(runner.Argvs(), Argvs{c.argv});
            EXPECT_EQ(log.lines(), (Lines{c.line, "error: invalid user\n"}));
        }
    }
}

// The recursive change runs no program: other users lose read and search
// below the top, on everything but links, which are left alone together with
// what they point to.
TEST(Ownership, PermissionsCloseTheTreeAndLeaveLinksAlone) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    const fs::path top = dir.path() / "zelk";
    const fs::path outside = dir.path() / "outside";
    test::Spit(top / "file", "x", 0644);
    test::Spit(top / "run", "x", 0755);
    test::Spit(top / "private", "x", 0600);
    test::Spit(top / "lib/deep/inner", "x", 0604);
    test::Spit(outside / "file", "x", 0644);
    for (const fs::path& d : {top, top / "lib", top / "lib/deep", outside}) fs::permissions(d, fs::perms(0755));
    ASSERT_EQ(::mkfifo((top / "fifo").c_str(), 0644), 0);
    fs::create_symlink(outside / "file", top / "link");
    fs::create_directory_symlink(outside, top / "lib/out");

    test::RecordingRunner runner;
    test::LogCapture log;
    EXPECT_FALSE(Permissions(top.string(), kOthersLoseReadAndSearch).failed());
    EXPECT_EQ(runner.Argvs(), Argvs{});
    EXPECT_EQ(log.lines(), Lines{"debug: Recursively change " + top.string() + " folder's permissions to o-xr"});

    const std::map<fs::path, unsigned> modes = {
        {top, 0750},
        {top / "file", 0640},
        {top / "run", 0750},
        {top / "private", 0600},
        {top / "lib", 0750},
        {top / "lib/deep", 0750},
        {top / "lib/deep/inner", 0600},
        {top / "fifo", 0640},
        {outside, 0755},
        {outside / "file", 0644},
    };
    for (const auto& [path, mode] : modes) EXPECT_EQ(test::ModeOf(path), mode) << path;

    const std::string missing = (dir.path() / "missing").string();
    EXPECT_EQ(Permissions(missing, kOthersLoseReadAndSearch).text(), "open " + missing + ": no such file or directory");
}

// A tree nested past PATH_MAX, as only a walk by descriptor could reach it:
// the entry that does not fit is the failure returned, and the walk goes on
// past it.
TEST(Ownership, PermissionsGoOnPastTheFirstFailure) {
    test::TempDir dir;
    const std::string name(200, 'a');
    std::string deepest = dir.path().string();
    int parent = ::open(deepest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    while (deepest.size() < PATH_MAX) {
        ASSERT_EQ(::mkdirat(parent, name.c_str(), 0755), 0);
        const int child = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(parent);
        ASSERT_GE(child, 0);
        parent = child;
        deepest += "/" + name;
    }
    ::close(parent);
    test::Spit(dir.path() / "z", "x", 0644);

    EXPECT_EQ(Permissions(dir.path().string(), kOthersLoseReadAndSearch).text(),
              "lstat " + deepest + ": file name too long");
    EXPECT_EQ(test::ModeOf(dir.path() / name), 0750u);
    EXPECT_EQ(test::ModeOf(dir.path() / "z"), 0640u);
}

}  // namespace
}  // namespace zelk::ops
