// The real installer's upgrade in a sandbox over what the product user
// plants in the installation and in /etc/zelk: symbolic links and FIFOs at
// the names the upgrade reads, copies or replaces as root.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/file_mode.h"
#include "support/file_tree.h"
#include "support/installer_run.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/sandbox.h"
#include "support/spawn.h"
#include "support/upgrade_fixture.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The installation is the product user's to write: links planted there to a
// file only root may read are passed over with warnings, and the file's
// bytes reach neither the new installation nor /tmp.
TEST_F(UpgradeTest, LinksInTheInstallationAreNeverFollowed) {
    Use(kUbuntu);
    Install("1.4.2");
    AddConfigurations(box());
    box().WriteFile("/root/secret", "root only: s3cr3t\n");
    ASSERT_EQ(::chmod(Host("/root/secret").c_str(), 0600), 0);
    const char* const links[] = {"apps/collector/network/tolv_col_vk/.token", "repo/collector/network/kivo_col_vk.json",
                                 "etc/repo.json", "apps/collector/database/qarv_col_vk/home/lib/ojdbc8.jar"};
    for (const char* link : links) {
        fs::remove(Host(kSampleHome + "/" + link));
        fs::create_symlink("/root/secret", Host(kSampleHome + "/" + link));
    }
    const std::set<std::string> tmp_before = Tree(Host("/tmp"));
    Release("1.4.3");
    ReleaseTrees();

    RunOutcome result = Run({"upgrade"});
    ASSERT_EQ(result.status, 0) << result.out;
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    const std::string backup = Backups()[0];

    Lines warnings;
    for (const std::string& line : LogEntries(RunLog())) {
        if (line.starts_with("WARNING")) warnings.push_back(line);
    }
    const auto passed = [&](const std::string& path) {
        return "WARNING Not copying " + backup + "/" + path + ". Error: open " + backup + "/" + path +
               ": too many levels of symbolic links";
    };
    const std::string driver = kDriverDir + "/ojdbc8.jar";
    EXPECT_EQ(warnings, (Lines{"WARNING Unable to copy Oracle JDBC driver:" + driver,
                               "WARNING open " + driver + ": too many levels of symbolic links",
                               passed("repo/collector/network/kivo_col_vk.json"),
                               passed("apps/collector/network/tolv_col_vk/.token"), passed("repo/other/x.json"),
                               passed("etc/repo.json")}));

    for (const auto& [path, content] : Contents(Host(kSampleHome))) {
        EXPECT_THAT(content, Not(HasSubstr("s3cr3t"))) << path;
        EXPECT_FALSE(fs::is_symlink(Host(kSampleHome + "/" + path))) << path;
    }
    EXPECT_EQ(Tree(Host("/tmp")), tmp_before);
    // The rest migrated.
    const auto new_file = [&](const std::string& path) { return box().ReadFile(kSampleHome + "/" + path); };
    EXPECT_EQ(new_file("repo/collector/network/tolv_col_vk.json"), "{}\n");
    EXPECT_EQ(new_file("apps/collector/database/qarv_col_vk/database-checkpoint.properties"), "checkpoint=1\n");
    EXPECT_EQ(new_file("apps/collector/database/orders/read_policy.txt"), "orders policy\n");
    EXPECT_EQ(new_file("etc/archives.json"), "archives.json");
    EXPECT_FALSE(box().Exists(kSampleHome + "/apps/collector/network/kivo_col_vk/.cookies"));
    EXPECT_EQ(box().ReadFile("/root/secret"), "root only: s3cr3t\n");
}

// What the product user, who owns /etc/zelk and the installation, leaves at a
// name the upgrade reads, copies or replaces as root: a symbolic link to a
// file only root may change, or a FIFO. Nothing is ever written through a
// link or waits on a FIFO: a link where a file is put is replaced as a name,
// one where a file is read or copied from is refused.
struct Planted {
    const char* name;
    bool old_layout;       // an installation of the old 1.3 layout, else the current one
    std::string at;        // the planted name, inside the sandbox
    const char* target;    // where the link points; nullptr: a FIFO
    bool at_prompt;        // planted while the run waits at its licence prompt, else before the run
    int status;            // how the run ends
    Lines tail;            // the run log's last lines, "{backup}" standing for the backup directory
    std::string replaced;  // where a regular file takes the name's place, "{backup}" likewise; "" for none
};

TEST_F(UpgradeTest, NamesThatTheProductUserPlantsAreNeverFollowed) {
    const std::string loop = ": too many levels of symbolic links";
    const std::string keys_out = "ERROR unable to copy /etc/zelk/keys file to {backup}";
    const Planted rows[] = {
        {.name = "ProductInfoSwappedAtThePrompt",
         .old_layout = false,
         .at = "/etc/zelk/zelk-info.json",
         .target = "/etc/shadow",
         .at_prompt = true,
         .status = 0,
         .replaced = "/etc/zelk/zelk-info.json"},
        {.name = "KeysFileALink",
         .old_layout = true,
         .at = kKeys,
         .target = "/root/secret",
         .at_prompt = false,
         .status = 1,
         .tail = {keys_out, "ERROR open " + kKeys + loop}},
        {.name = "KeysFileAFifo",
         .old_layout = true,
         .at = kKeys,
         .target = nullptr,
         .at_prompt = false,
         .status = 1,
         .tail = {keys_out, "ERROR read " + kKeys + ": not a regular file"}},
        {.name = "KeysCopyInTheBackup",
         .old_layout = true,
         .at = kSampleHome + "/keys",
         .target = "/root/secret",
         .at_prompt = false,
         .status = 0,
         .replaced = "{backup}/keys"},
        {.name = "SnippetCopyInTheBackup",
         .old_layout = true,
         .at = kSampleHome + "/ssl-cert.conf",
         .target = "/root/secret",
         .at_prompt = false,
         .status = 0,
         .replaced = "{backup}/ssl-cert.conf"},
        {.name = "BrokerSettings",
         .old_layout = false,
         .at = kSampleHome + "/etc/rabbitmq.json",
         .target = "/root/secret",
         .at_prompt = false,
         .status = 1,
         .tail = {"ERROR unable to read: " + kSampleHome + "/etc/rabbitmq.json",
                  "ERROR open " + kSampleHome + "/etc/rabbitmq.json" + loop}},
        {.name = "MigratedConfiguration",
         .old_layout = false,
         .at = kSampleHome + "/repo/other/a.json",
         .target = "/root/secret",
         .at_prompt = false,
         .status = 0},
        {.name = "MigratedEtcFile",
         .old_layout = false,
         .at = kSampleHome + "/etc/launcher.json",
         .target = nullptr,
         .at_prompt = false,
         .status = 0},
    };
    // The current layout from one installation, copied for each row.
    Use(kUbuntu);
    Install("1.4.2");
    const std::unique_ptr<Sandbox> installed = std::move(sandbox_);
    const std::string secret = "{\"username\": \"root only\", \"password\": \"s3cr3t\", \"vhost\": \"/\"}\n";
    for (const Planted& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.old_layout) {
            Use(kUbuntu);
            Installed13();
        } else {
            sandbox_ = installed->Copy();
        }
        Release("3.2.0");
        box().WriteFile("/root/secret", secret, 0600);
        const std::string target = row.target != nullptr ? row.target : row.at;
        const auto plant = [&] {
            const std::string make = row.target != nullptr ? fmt::format("ln -s {} {}", row.target, row.at)
                                                           : fmt::format("mkfifo -m 0600 {}", row.at);
            return fmt::format("mkdir -p {0} && rm -f {1} && {2} && chown -h zelk:zelk {1}",
                               fs::path(row.at).parent_path().string(), row.at, make);
        }();
        if (!row.at_prompt) InSandbox({"sh", "-c", plant});
        const std::string before = row.target != nullptr ? box().ReadFile(target) : "";
        const unsigned mode = ModeOf(Host(target));

        RunOutcome result = UpgradeActingAtPrompt(box(), row.at_prompt ? plant : "");
        EXPECT_EQ(result.status, row.status) << box().ReadFile("/run/upgrade.out");

        // The target keeps its bytes and its mode; a FIFO in the home moved
        // with it into the backup.
        const std::string backup = Backups().empty() ? "<no backup>" : Backups()[0];
        if (row.target != nullptr) {
            EXPECT_EQ(box().ReadFile(target), before);
            EXPECT_EQ(ModeOf(Host(target)), mode);
        } else {
            const std::string fifo =
                row.at.starts_with(kSampleHome + "/") ? backup + row.at.substr(kSampleHome.size()) : row.at;
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(Host(fifo)))) << fifo;
            EXPECT_EQ(ModeOf(Host(fifo)), mode);
        }

        const auto with_backup = [&](std::string text) {
            if (const std::size_t at = text.find("{backup}"); at != std::string::npos) text.replace(at, 8, backup);
            return text;
        };
        if (!row.tail.empty()) {
            const Lines log = LogEntries(RunLog());
            Lines tail;
            for (const std::string& line : row.tail) tail.push_back(with_backup(line));
            // The old layout's copies fail after the rename, which the last
            // lines name.
            if (row.old_layout) tail = Joined({tail, KeptInBackup(backup)});
            ASSERT_GE(log.size(), tail.size());
            EXPECT_EQ(Lines(log.end() - static_cast<std::ptrdiff_t>(tail.size()), log.end()), tail);
        }
        if (!row.replaced.empty()) {
            const fs::path replaced = Host(with_backup(row.replaced));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(replaced))) << replaced;
            EXPECT_THAT(Slurp(replaced), Not(HasSubstr("root only")));
        }
        for (const auto& [path, content] : Contents(Host(kSampleHome))) {
            EXPECT_THAT(content, Not(HasSubstr("root only"))) << path;
        }
    }
}

}  // namespace
}  // namespace zelk::test
