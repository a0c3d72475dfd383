#include "ops/ownership.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "ops/tree_walk.h"
#include "support/file_holds.h"
#include "support/file_mode.h"
#include "support/file_tree.h"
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

// The descriptors this process has open.
std::ptrdiff_t OpenDescriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

// Other users lose read and search on the whole tree, and on nothing else:
// what links below it point to, and what a link at its own name points to,
// keep their modes. The walk leaves no descriptor open.
void ExpectTheTreeClosed() {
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
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un address = {.sun_family = AF_UNIX, .sun_path = {}};
    const std::string sock_path = top / "sock";
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    sock_path.copy(address.sun_path, sock_path.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(sock);
    fs::permissions(top / "sock", fs::perms(0755));
    fs::create_symlink(outside / "file", top / "link");
    fs::create_directory_symlink(outside, top / "lib/out");
    fs::create_directory_symlink(outside, dir.path() / "linked");

    test::RecordingRunner runner;
    test::LogCapture log;
    const std::ptrdiff_t open = OpenDescriptors();
    EXPECT_FALSE(Permissions(top.string(), kOthersLoseReadAndSearch).failed());
    EXPECT_EQ(OpenDescriptors(), open);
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
        {top / "sock", 0750},
        {outside, 0755},
        {outside / "file", 0644},
    };
    for (const auto& [path, mode] : modes) EXPECT_EQ(test::ModeOf(path), mode) << path;

    const std::string missing = (dir.path() / "missing").string();
    EXPECT_EQ(Permissions(missing, kOthersLoseReadAndSearch).text(), "open " + missing + ": no such file or directory");
    const std::string linked = (dir.path() / "linked").string();
    EXPECT_EQ(Permissions(linked, kOthersLoseReadAndSearch).text(),
              "open " + linked + ": too many levels of symbolic links");
    EXPECT_EQ(test::ModeOf(outside), 0755u);
}

// Has fchmodat2 and close_range, which kernels before 6.6 and 5.9 lack, end
// with ENOSYS in this process from now on.
void WithoutFchmodat2AndCloseRange() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 452, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const struct sock_fprog program = {.len = std::size(filter), .filter = filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("seccomp");
        std::exit(2);
    }
}

// The recursive change runs no program, on a kernel with fchmodat2 and
// close_range and on one without them, where the mode is set through /proc
// and descriptors are closed one by one.
TEST(Ownership, PermissionsCloseTheTreeAndLeaveLinksAlone) {
    {
        SCOPED_TRACE("with fchmodat2 and close_range");
        ExpectTheTreeClosed();
    }
    EXPECT_EXIT(
        {
            WithoutFchmodat2AndCloseRange();
            ExpectTheTreeClosed();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << "without fchmodat2 and close_range";
}

// What the product user holds or changes in its tree while root closes it:
// nothing blocks the walk or is opened by it, any depth is reached with few
// descriptors, and what cannot be changed below the top is a warning, the
// walk going on past it.
TEST(Ownership, PermissionsReachWhatTheProductUserHolds) {
    namespace fs = std::filesystem;
    std::optional<test::WriteLease> lease;
    const std::string long_name(200, 'n');
    const struct {
        const char* name;
        std::function<void(const fs::path& top)> make;  // lays the tree down below the top
        rlim_t open_files;                              // the limit while the walk runs; 0: as it is
        std::function<Lines(const fs::path& top)> warnings;
        std::function<void(const fs::path& top)> check;
    } cases[] = {
        {"a file under a write lease",
         [&](const fs::path& top) {
             test::Spit(top / "held.txt", "x", 0644);
             lease.emplace(top / "held.txt");
         },
         0, [](const fs::path&) { return Lines{}; },
         [&](const fs::path& top) {
             EXPECT_EQ(test::ModeOf(top / "held.txt"), 0640u);
             EXPECT_TRUE(lease->Whole());
             lease.reset();
         }},
        {"a nesting deeper than PATH_MAX",
         [&](const fs::path& top) { test::MakeNesting(top, PATH_MAX / long_name.size() + 1, long_name); }, 0,
         [](const fs::path&) { return Lines{}; },
         [&](const fs::path& top) {
             const int levels = PATH_MAX / static_cast<int>(long_name.size()) + 1;
             std::vector<unsigned> want(levels, 0750);
             want.push_back(0640);
             EXPECT_EQ(test::NestingModes(top, levels, long_name), want);
         }},
        {"a nesting deeper than the descriptor limit", [](const fs::path& top) { test::MakeNesting(top, 100, "d"); },
         32, [](const fs::path&) { return Lines{}; },
         [](const fs::path& top) {
             std::vector<unsigned> want(100, 0750);
             want.push_back(0640);
             EXPECT_EQ(test::NestingModes(top, 100, "d"), want);
         }},
        // The files' descriptors that the walk closes a few dozen at once
        // neither run out in a wide directory nor take the last ones a
        // directory below needs, wherever it comes among the files.
        {"a wide and deep tree under the descriptor limit",
         [](const fs::path& top) {
             for (int f = 0; f < 300; ++f) test::Spit(top / ("f" + std::to_string(f)), "x", 0644);
             fs::path level = top;
             for (int d = 0; d < 100; ++d) {
                 level /= "d";
                 for (int f = 0; f < 10; ++f) test::Spit(level / ("f" + std::to_string(d * 10 + f)), "x", 0644);
                 fs::permissions(level, fs::perms(0755));
             }
         },
         32, [](const fs::path&) { return Lines{}; },
         [](const fs::path& top) {
             std::map<unsigned, int> modes;
             for (const auto& entry : fs::recursive_directory_iterator(top)) ++modes[test::ModeOf(entry.path())];
             EXPECT_EQ(modes, (std::map<unsigned, int>{{0640, 1300}, {0750, 100}}));
         }},
        // Far below the descriptors the walk holds, a directory is moved away
        // and another made at its name: the walk, coming back up, does not
        // take either for the one it left, and goes on above it.
        {"a directory replaced far above the walk",
         [](const fs::path& top) {
             test::MakeNesting(top, 40, "d");
             test::Spit(top / "z", "x", 0644);
             const fs::path outside = top.parent_path() / "outside";
             test::Spit(outside / "victim", "x", 0644);
             const fs::path replaced = top / "d/d/d/d/d/d/d/d/d/d";
             ops::SetWalkProbeForTests([=](const std::string& path) {
                 if (!path.ends_with("/bottom")) return;
                 fs::rename(replaced, outside / "moved");
                 fs::rename(outside / "moved/d", outside / "d");
                 test::Spit(replaced / "new", "x", 0644);
             });
         },
         0,
         [](const fs::path& top) {
             return Lines{"warning: Not closed to other users: open " + (top / "d/d/d/d/d/d/d/d/d/d").string() +
                          ": moved during the walk"};
         },
         [](const fs::path& top) {
             const fs::path outside = top.parent_path() / "outside";
             EXPECT_EQ(test::ModeOf(outside / "victim"), 0644u);
             EXPECT_EQ(test::ModeOf(outside / "moved"), 0750u);
             EXPECT_EQ(test::ModeOf(top / "d/d/d/d/d/d/d/d/d/d/new"), 0644u);
             EXPECT_EQ(test::ModeOf(top / "z"), 0640u);
             EXPECT_EQ(test::NestingModes(outside, 30, "d").back(), 0640u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path top = dir.path() / "zelk";
        fs::create_directory(top);
        c.make(top);
        test::LogCapture log;
        Error error;
        {
            std::optional<test::OpenFileLimit> limit;
            if (c.open_files > 0) limit.emplace(c.open_files);
            error = Permissions(top.string(), kOthersLoseReadAndSearch);
        }
        SetWalkProbeForTests(nullptr);
        EXPECT_EQ(error.text(), "");
        Lines want = {"debug: Recursively change " + top.string() + " folder's permissions to o-xr"};
        for (const std::string& line : c.warnings(top)) want.push_back(line);
        EXPECT_EQ(log.lines(), want);
        EXPECT_EQ(test::ModeOf(top), 0750u);
        c.check(top);
    }
}

}  // namespace
}  // namespace zelk::ops
