// The real installer's upgrade in a sandbox over what the product user or
// another account leaves in the product's trees. The product user owns the
// installation, data and log directories, and its services can be taken
// over, so what it can make there is untrusted input to root, as is what
// any other local account can reach. Each row starts from one installation,
// copied for it, acts before the run or while the run waits at its licence
// prompt, and then looks at what the host keeps.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/file_holds.h"
#include "support/file_mode.h"
#include "support/file_tree.h"
#include "support/installer_run.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/run_logs.h"
#include "support/sandbox.h"
#include "support/upgrade_fixture.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;

// What a row holds on the host's files while the upgrade runs; each lasts
// until the row's check.
struct Held {
    std::optional<WriteLease> lease;
    std::optional<OpenWatch> watch;
};

// One row: what is left in the trees and when, and what the host keeps.
struct Leftover {
    const char* name;
    // Acts on the installed host before the run.
    std::function<void(const Sandbox& box, Held& held)> before;
    // A shell command run in the sandbox while the run waits at its licence
    // prompt; "" skips the prompts.
    std::string at_prompt;
    // The run's limit on open descriptors; 0 leaves the sandbox's own.
    int open_files = 0;
    // Sandbox paths given a small file system of their own for the run
    // (RunOptions::tmpfs).
    std::vector<std::string> tmpfs = {};
    int status = 0;
    // Looks at what the host keeps after the run.
    std::function<void(const Sandbox& box, Held& held)> check;
};

// The product user's own: a path inside the sandbox made its owner's.
void GiveToOwner(const Sandbox& box, const std::string& inside) {
    InSandbox(box, {"chown", "-h", "zelk:zelk", inside});
}

// The uid and gid of the product user, who owns the data directory.
Owned Owner(const Sandbox& box) { return OwnerAndMode(box.Host(kSampleData)); }

constexpr std::uint64_t kTwoGiB = std::uint64_t{2} << 30;

// The product user's file of 2 GiB holding text at its start and its middle,
// the rest holes.
void MakeSparse(const Sandbox& box, const std::string& path, const std::string& text) {
    box.WriteFile(path, text);
    fs::resize_file(box.Host(path), kTwoGiB);
    std::fstream out(box.Host(path), std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(kTwoGiB / 2));
    out << text;
    ASSERT_TRUE(out.flush()) << path;
    GiveToOwner(box, path);
}

// A copy of MakeSparse's file: as large, the text at both places, and no
// more than a few blocks on the disk.
void ExpectSparseCopy(const Sandbox& box, const std::string& path, const std::string& text) {
    SCOPED_TRACE(path);
    struct stat st {};
    ASSERT_EQ(::stat(box.Host(path).c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kTwoGiB);
    EXPECT_LE(st.st_blocks, 1024) << "512-byte blocks";
    std::ifstream in(box.Host(path), std::ios::binary);
    for (const std::uint64_t at : {std::uint64_t{0}, kTwoGiB / 2}) {
        std::string read(text.size(), '\0');
        in.seekg(static_cast<std::streamoff>(at));
        in.read(read.data(), static_cast<std::streamsize>(read.size()));
        EXPECT_EQ(read, text) << at;
    }
}

// The run log's warnings and errors that name a file.
std::vector<std::string> Complaints(const Sandbox& box, const std::string& name) {
    std::vector<std::string> complaints;
    for (const std::string& line : LogEntries(OneRunLog(box))) {
        if ((line.starts_with("WARNING") || line.starts_with("ERROR")) && line.find(name) != std::string::npos) {
            complaints.push_back(line);
        }
    }
    return complaints;
}

// A directory of another account's, with what it holds, by path and mode.
const std::vector<std::pair<std::string, mode_t>> kVictim = {
    {"/srv/victim", 0755}, {"/srv/victim/sub", 0755}, {"/srv/victim/sub/file", 0644}};

class UpgradeTreesTest : public UpgradeTest {};

TEST_F(UpgradeTreesTest, WhatTheProductUserOrAnotherAccountLeavesInTheTrees) {
    // Deeper than PATH_MAX, and than the run may hold descriptors.
    constexpr int kLevels = 1100;
    const std::string held_file = kSampleData + "/held.txt";
    const std::string fifo = kSampleData + "/pipe";
    const std::string driver = kSampleHome + "/apps/collector/database/qarv_col_vk/home/lib/ojdbc8.jar";
    const std::string cookies = kSampleHome + "/apps/collector/network/kivo_col_vk/.cookies";
    const Leftover rows[] = {
        {.name = "ALeasedFileInTheDataDirectory",
         .before =
             [&](const Sandbox& box, Held& held) {
                 box.WriteFile(held_file, "held\n", 0644);
                 GiveToOwner(box, held_file);
                 held.lease.emplace(box.Host(held_file));
             },
         .check =
             [&](const Sandbox& box, Held& held) {
                 EXPECT_EQ(ModeOf(box.Host(held_file)), 0640u);
                 EXPECT_TRUE(held.lease->Whole());
             }},
        {.name = "ANestingDeeperThanPathMaxUnderALowDescriptorLimit",
         .before = [&](const Sandbox& box,
                       Held&) { MakeNesting(box.Host(kSampleData), kLevels, "level", Owner(box).uid, Owner(box).gid); },
         .open_files = 1024,
         .check =
             [&](const Sandbox& box, Held&) {
                 std::vector<unsigned> closed(kLevels, 0750);
                 closed.push_back(0640);
                 EXPECT_EQ(NestingModes(box.Host(kSampleData), kLevels, "level"), closed);
             }},
        {.name = "AFifoInTheDataDirectory",
         .before =
             [&](const Sandbox& box, Held& held) {
                 test::InSandbox(box, {"mkfifo", "-m", "0644", fifo});
                 GiveToOwner(box, fifo);
                 held.watch.emplace(box.Host(kSampleData));
             },
         .check =
             [&](const Sandbox& box, Held& held) {
                 EXPECT_EQ(ModeOf(box.Host(fifo)), 0640u);
                 EXPECT_THAT(held.watch->Opened(), Not(Contains("pipe")));
             }},
        // The recorded log directory is gone when the upgrade checks it;
        // another account makes its name a link while the run waits.
        {.name = "AGoneLogDirectoryThatBecomesALink",
         .before =
             [&](const Sandbox& box, Held&) {
                 box.WriteFile("/etc/environment",
                               "NRVL_HOME=" + kSampleHome + "\nNRVL_DATA=" + kSampleData + "\nNRVL_LOG=/tmp/zlog\n");
                 for (const auto& [path, mode] : kVictim) {
                     if (mode == 0644) {
                         box.WriteFile(path, "victim\n", mode);
                     } else {
                         test::InSandbox(box, {"install", "-d", "-m", fmt::format("{:o}", mode), path});
                     }
                 }
             },
         .at_prompt = "ln -s /srv/victim /tmp/zlog",
         .check =
             [&](const Sandbox& box, Held&) {
                 for (const auto& [path, mode] : kVictim) EXPECT_EQ(ModeOf(box.Host(path)), mode) << path;
                 for (const auto& entry : fs::directory_iterator(box.Host("/srv/victim"))) {
                     EXPECT_EQ(entry.path().filename(), "sub") << "no run log goes into the link's target";
                 }
                 EXPECT_THAT(LogEntries(OneRunLog(box)),
                             Contains(::testing::MatchesRegex("WARNING The run log file upgrade-.* was not copied: the "
                                                              "log directory /tmp/zlog is not there")));
             }},
        // The administrator closed the parents to others, the services
        // reaching their directories through the owner's group.
        {.name = "ParentsClosedToOthers",
         .before =
             [&](const Sandbox& box, Held&) {
                 for (const char* parent : {"/opt/norvalis", "/data"}) {
                     test::InSandbox(box, {"chown", "root:zelk", parent});
                     test::InSandbox(box, {"chmod", "0750", parent});
                 }
             },
         .check =
             [&](const Sandbox& box, Held&) {
                 for (const char* parent : {"/opt/norvalis", "/data"}) {
                     EXPECT_EQ(ModeOf(box.Host(parent)), 0750u) << parent;
                 }
             }},
        // The driver is parked in /tmp (a small file system here, as a tmpfs
        // would be) and put back; the cookies are carried into the new
        // release.
        {.name = "SparseStateFiles",
         .before =
             [&](const Sandbox& box, Held&) {
                 box.WriteFile(kSampleHome + "/repo/collector/network/kivo_col_vk.json", "{}\n");
                 MakeSparse(box, driver, "oracle driver\n");
                 MakeSparse(box, cookies, "cookie\n");
             },
         .tmpfs = {"/tmp:" + std::to_string(64 << 20)},
         .check =
             [&](const Sandbox& box, Held&) {
                 EXPECT_THAT(Complaints(box, "ojdbc8.jar"), ::testing::IsEmpty());
                 EXPECT_THAT(Complaints(box, ".cookies"), ::testing::IsEmpty());
                 ExpectSparseCopy(box, driver, "oracle driver\n");
                 ExpectSparseCopy(box, cookies, "cookie\n");
             }},
    };
    // One installation, copied for each row.
    Use(kUbuntu);
    Install("1.4.2");
    // The new release's trees where the state files go.
    ReleaseTrees();
    const std::unique_ptr<Sandbox> installation = std::move(sandbox_);
    for (const Leftover& row : rows) {
        SCOPED_TRACE(row.name);
        sandbox_ = installation->Copy();
        Release("3.2.0");
        Held held;
        row.before(box(), held);
        RemoveRunLogs(box());
        const RunOutcome result = UpgradeActingAtPrompt(box(), row.at_prompt, row.open_files, row.tmpfs);
        EXPECT_EQ(result.status, row.status) << box().ReadFile("/run/upgrade.out");
        row.check(box(), held);
    }
}

}  // namespace
}  // namespace zelk::test
