// The real installer's upgrade in a sandbox whose installation disk fills
// up while the migration copies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/file_tree.h"
#include "support/installer_run.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/sandbox.h"
#include "support/upgrade_fixture.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;

// The disk of the installation fills up while the migration copies the two
// largest etc files: each keeps the new release's own file whole, the run
// starts the services and ends well, and its last warning names the two
// files and the backup that holds them.
TEST_F(UpgradeTest, AFullDiskLeavesTheNewReleasesFilesWhole) {
    Use(kUbuntu);
    Install("1.4.2");
    const std::string home_etc = kSampleHome + "/etc/";
    const std::string padding(4 << 20, ' ');
    const std::string old_launcher = "{\"launcher\": \"old\"}" + padding;
    // At the bound of what the upgrade reads of it, 1 MiB.
    std::string old_broker = box().ReadFile(home_etc + "rabbitmq.json");
    old_broker.resize(1 << 20, ' ');
    box().WriteFile(home_etc + "launcher.json", old_launcher);
    box().WriteFile(home_etc + "rabbitmq.json", old_broker);
    box().WriteFile(home_etc + "archives.json", "{\"archives\": \"old\"}\n");
    // The new release brings its own launcher and broker settings.
    Release("1.4.3");
    const std::string new_launcher = "{\"launcher\": \"new\"}\n";
    const std::string new_broker = "{\"username\": \"new\"}\n";
    PackageBuilder(Host(kSamplePackageDir))
        .Artifact("logback_vk-1.4.2.tar.gz", {{"logback_vk-1.4.2/bin/logback_vk", "#!/bin/sh\n"},
                                              {"logback_vk-1.4.2/etc/startup.json", "{}\n"},
                                              {"etc/launcher.json", new_launcher},
                                              {"etc/rabbitmq.json", new_broker}});
    // The installation moves onto a small file system for the run, which is
    // then filled but for 1 MiB, room enough for the new release and not for
    // it and the old files; afterwards its content is kept where the test
    // can look.
    fs::rename(Host("/opt/norvalis"), Host("/opt/staged"));
    const char* const script = R"(
        cp -a /opt/staged/. /opt/norvalis/ || exit 2
        cat /dev/zero >/opt/norvalis/filler 2>/dev/null
        truncate -s -1M /opt/norvalis/filler || exit 2
        ZELK_SKIP_EULA=yes "$1" upgrade >/dev/null 2>&1
        status=$?
        rm /opt/norvalis/filler && mkdir /opt/after && cp -a /opt/norvalis/. /opt/after/ || exit 2
        exit $status
    )";
    RunOutcome result = RunScriptInPackage(box(), script, {}, {.tmpfs = {"/opt/norvalis:" + std::to_string(32 << 20)}});
    EXPECT_EQ(result.status, 0) << result.err;

    // Whole files, or how many bytes a torn one holds.
    const auto holds = [&](const std::string& path, const std::string& content) {
        const std::string file = box().ReadFile(path);
        EXPECT_TRUE(file == content) << path << " holds " << file.size() << " bytes, not " << content.size();
    };
    const std::string after = "/opt/after/zelk/etc/";
    holds(after + "launcher.json", new_launcher);
    holds(after + "rabbitmq.json", new_broker);
    holds(after + "archives.json", "{\"archives\": \"old\"}\n");
    // No temporary file is left.
    EXPECT_EQ(Tree(Host(after)), (std::set<std::string>{"archives.json", "launcher.json", "rabbitmq.json"}));

    std::vector<std::string> backups;
    for (const auto& entry : fs::directory_iterator(Host("/opt/after"))) {
        if (entry.path().filename() != "zelk") backups.push_back(entry.path().filename());
    }
    ASSERT_THAT(backups, ::testing::SizeIs(1));
    const std::string backup = "/opt/norvalis/" + backups[0];
    holds("/opt/after/" + backups[0] + "/etc/launcher.json", old_launcher);

    const Lines log = LogEntries(RunLog());
    for (const char* name : {"launcher.json", "rabbitmq.json"}) {
        const std::string from = backup + "/etc/" + name;
        const std::string to = kSampleHome + "/etc/" + name;
        EXPECT_THAT(log, Contains("ERROR Unable to copy " + from + " to " + to + ". Error: write " + to +
                                  ": no space left on device"));
    }
    const auto started = std::find(log.begin(), log.end(), "INFO Starting nginx.service");
    ASSERT_NE(started, log.end());
    EXPECT_EQ(Lines(started + 1, log.end() - 3), (Lines{"WARNING Not migrated, still in the backup " + backup +
                                                        ": etc/launcher.json, etc/rabbitmq.json"}));
}

}  // namespace
}  // namespace zelk::test
