// The real installer's install command in a sandbox, looked at for how it
// writes: the modes under a restrictive umask, and links at the names it
// writes.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/file_mode.h"
#include "support/file_tree.h"
#include "support/install_fixture.h"
#include "support/package.h"
#include "support/run_logs.h"
#include "support/sandbox.h"
#include "support/spawn.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The modes of what an install adds to the host, run log names masked.
std::map<std::string, std::string> AddedModes(const std::map<std::string, std::string>& before,
                                              const Sandbox& sandbox) {
    std::map<std::string, std::string> added;
    for (const auto& [path, what] : Snapshot(sandbox)) {
        if (before.contains(path)) continue;
        const fs::path host = path.starts_with("/usr/lib/systemd/system/")
                                  ? sandbox.dir() / "units" / fs::path(path).filename()
                                  : sandbox.Host(path);
        struct stat st {};
        ::lstat(host.c_str(), &st);
        added[MaskRunLog(path)] = fmt::format("{:o}", st.st_mode);
    }
    return added;
}

TEST_F(InstallTest, RestrictiveUmaskGivesTheModesOfTheUsualOne) {
    std::map<std::string, std::map<std::string, std::string>> modes;
    for (mode_t mask : {022, 077}) {
        Use(kUbuntu1804);
        const std::map<std::string, std::string> before = Snapshot(box());
        RunOutcome result;
        {
            UmaskScope scope(mask);
            result = InstallSkippingPrompts();
        }
        ASSERT_EQ(result.status, 0) << result.out;
        modes[fmt::format("{:o}", mask)] = AddedModes(before, box());
    }
    EXPECT_GT(modes["22"].size(), 50u);
    EXPECT_EQ(modes["77"], modes["22"]);
    EXPECT_EQ(modes["77"]["/opt/norvalis"], "40755");
    EXPECT_EQ(modes["77"]["/usr/lib/systemd/system/launcher_vk.service"], "100644");
}

// A symbolic link where the install writes a file, planted by a service
// archive or left on the host. In the installation directory, which the
// product user can write, the file replaces the link and the run goes on,
// the file the link names keeping its bytes. In the unit directory, which
// only root can write, the link is the administrator's: the unit is written
// through it into a directory only root can write too, and the link stays
// (the replace's own test has the links it refuses).
struct LinkedWrite {
    const char* name;
    std::string path;     // where the link stands, inside the sandbox
    const char* archive;  // the archive that carries the link, with a file of its own; nullptr: left on the host
    const char* link;     // the link's path inside the archive
    std::string target;   // what the link names
    bool followed;        // the write goes through the link, else the file replaces it
};

void PrintTo(const LinkedWrite& w, std::ostream* os) { *os << w.name; }

class LinkedWriteTest : public InstallTest, public ::testing::WithParamInterface<LinkedWrite> {};

TEST_P(LinkedWriteTest, WritesThroughOnlyRootsOwnLinks) {
    const LinkedWrite& w = GetParam();
    Use(kUbuntu1804);
    box().WriteFile(w.target, "root only\n");
    ASSERT_EQ(::chmod(box().Host(w.target).c_str(), 0600), 0);
    // The unit directory of the sandbox is bound from a directory of its own.
    const fs::path link =
        w.archive != nullptr ? box().Host(w.path) : box().dir() / "units" / fs::path(w.path).filename();
    if (w.archive != nullptr) {
        PackageBuilder(box().Host(kSamplePackageDir))
            .Artifact(w.archive, {{"index.html", "<html>portal</html>\n"}}, {{w.link, w.target}});
    } else {
        fs::create_symlink(w.target, link);
    }

    RunOutcome result = InstallSkippingPrompts();
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(ModeOf(box().Host(w.target)), 0600u);
    if (w.followed) {
        EXPECT_EQ(fs::read_symlink(link), w.target);
        EXPECT_THAT(box().ReadFile(w.target), HasSubstr("ExecStart="));
    } else {
        EXPECT_EQ(box().ReadFile(w.target), "root only\n");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
        EXPECT_THAT(Slurp(link), Not(HasSubstr("root only")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, LinkedWriteTest,
    ::testing::Values(LinkedWrite{"VersionFile", kSampleHome + "/portal_vk/zelk.json", "portal_vk-3.2.0.tar.gz",
                                  "zelk.json", "/root/secret", false},
                      LinkedWrite{"ToolScript", kSampleHome + "/tools/post-install.sh", "zelk_tools-3.2.0.tar.gz",
                                  "post-install.sh", "/root/secret", false},
                      LinkedWrite{"UnitFile", "/lib/systemd/system/launcher_vk.service", nullptr, nullptr,
                                  "/etc/systemd/managed/launcher_vk.service", true}),
    [](const ::testing::TestParamInfo<LinkedWrite>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk::test
