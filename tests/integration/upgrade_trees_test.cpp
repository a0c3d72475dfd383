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

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/file_holds.h"
#include "support/file_mode.h"
#include "support/file_tree.h"
#include "support/installer_run.h"
#include "support/package.h"
#include "support/run_logs.h"
#include "support/sample_host.h"
#include "support/sandbox.h"
#include "support/whole_run.h"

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

class UpgradeTreesTest : public WholeRunTest {
  protected:
    void Release(const std::string& version) const {
        PackageBuilder(box().Host(kSamplePackageDir))
            .File("zelk.json", R"({"name": "Norvalis Zelk", "version": ")" + version + "\"}\n");
    }
};

TEST_F(UpgradeTreesTest, WhatTheProductUserOrAnotherAccountLeavesInTheTrees) {
    // Deeper than PATH_MAX, and than the run may hold descriptors.
    constexpr int kLevels = 1100;
    const std::string held_file = kSampleData + "/held.txt";
    const std::string fifo = kSampleData + "/pipe";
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
    };
    // One installation, copied for each row.
    Use("ubuntu-18.04");
    LayDownSample(box(), Family::kUbuntu);
    Release("1.4.2");
    const RunOutcome installed = Run({"install"}, {.env = {"ZELK_SKIP_EULA=yes"}});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    RemoveRunLogs(box());
    const std::unique_ptr<Sandbox> installation = std::move(sandbox_);
    for (const Leftover& row : rows) {
        SCOPED_TRACE(row.name);
        sandbox_ = installation->Copy();
        Release("3.2.0");
        Held held;
        row.before(box(), held);
        const RunOutcome result = UpgradeActingAtPrompt(box(), row.at_prompt, row.open_files);
        EXPECT_EQ(result.status, row.status) << box().ReadFile("/run/upgrade.out");
        row.check(box(), held);
    }
}

}  // namespace
}  // namespace zelk::test
