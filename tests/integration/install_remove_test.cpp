// The real installer's install command in a sandbox, then remove: what
// remove and remove -clean take off and keep, and an owner account the
// install did not make.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ops/paths.h"
#include "support/file_tree.h"
#include "support/install_fixture.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/run_logs.h"
#include "support/sample_host.h"
#include "support/sandbox.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// An owner account that was on the host before the install (a system
// account here; a person's login would do the same) stays, with its group,
// when the installation is removed, and the removal still reports success;
// the membership in its group that the install gave NGINX's user goes.
TEST_F(InstallTest, AnAccountTheInstallDidNotMakeOutlivesTheRemove) {
    Use(kUbuntu1804);
    RunOutcome installed = Run({"install", "-zelk.owner", "daemon"}, {.env = {"ZELK_SKIP_EULA=yes"}});
    ASSERT_EQ(installed.status, 0) << installed.out;
    EXPECT_THAT(LogEntries(RunLog()), ::testing::Contains("WARNING useradd: user 'daemon' already exists"));
    EXPECT_THAT(box().ReadFile("/etc/group"), HasSubstr("\ndaemon:x:1:nginx\n"));
    RemoveRunLogs(box());

    RunOutcome removed = Run({"remove"});
    ASSERT_EQ(removed.status, 0) << removed.out;
    Lines summary;
    for (const std::string& line : LogEntries(RunLog())) {
        if (line.starts_with("WARNING") || line.find("user and directories") != std::string::npos) {
            summary.push_back(line);
        }
    }
    EXPECT_EQ(summary, (Lines{"INFO Removing the Zelk user and directories",
                              "WARNING The account daemon was not made by the installer and is kept; "
                              "'userdel -f daemon' and 'groupdel daemon' would delete it",
                              "INFO Successfully removed Zelk user and directories"}));
    EXPECT_THAT(box().ReadFile("/etc/passwd"), HasSubstr("\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"));
    EXPECT_THAT(box().ReadFile("/etc/group"), HasSubstr("\ndaemon:x:1:\n"));
    EXPECT_FALSE(box().Exists(kSampleHome));
    EXPECT_FALSE(box().Exists("/var/lib/zelk-installer"));
}

class InstallRemoveTest : public InstallTest, public ::testing::WithParamInterface<Host> {};

// One install per host, taken off by remove and by remove -clean, each in a
// copy of it. Without -clean the data, the run log in the log directory,
// /etc/zelk and the certificate files stay, so that a later install finds
// them. With -clean what is left of what the install added is only what is
// kept on purpose: the run logs and the parameter record in the package
// directory, the parents the product's directories were put in, the user
// tools' backups of the files they edit, and what the stand-in package
// managers laid down and the removal leaves to the real ones (NGINX's log
// directory, the broker's unit, and on Ubuntu the broker's directories,
// which are not deleted by name, and the Erlang pin file, which stays).
TEST_P(InstallRemoveTest, RemoveTakesTheInstallOffAndCleanLeavesOnlyWhatIsKeptOnPurpose) {
    const Host& host = GetParam();
    Use(host, /*dhParams=*/false);
    // A host without NGINX: the sandbox's /etc is a copy of this machine's.
    fs::remove_all(box().Host("/etc/nginx"));
    const std::map<std::string, std::string> before = Snapshot(box());
    // Made after the snapshot, as the install would have.
    box().WriteFile(ops::kDhParamFile, StandardDhParams());
    ASSERT_EQ(InstallSkippingPrompts().status, 0);
    const std::string install_log = RunLogs()[0];
    const std::unique_ptr<Sandbox> installed = std::move(sandbox_);

    for (const bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "remove -clean" : "remove");
        sandbox_ = installed->Copy();
        std::vector<std::string> args = {"remove"};
        if (clean) args.push_back("-clean");
        RunOutcome result = Run(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_THAT(result.out, HasSubstr(SampleFoundBlock("3.2.0")));

        std::vector<std::string> logs = RunLogs();
        std::erase(logs, install_log);
        ASSERT_THAT(logs, ::testing::SizeIs(1));
        Lines summaries;
        for (const std::string& line : LogEntries(RunLogText(box(), logs[0]))) {
            if (line.starts_with("WARNING") || line.starts_with("ERROR") ||
                line.find(" removed ") != std::string::npos) {
                summaries.push_back(line);
            }
        }
        EXPECT_EQ(summaries,
                  (Lines{"INFO Successfully removed Zelk", "INFO Successfully removed the third-party dependencies",
                         "INFO Successfully removed Zelk user and directories"}));

        for (const char* unit : kUnitNames) EXPECT_FALSE(fs::exists(box().dir() / "units" / unit)) << unit;
        EXPECT_EQ(box().ReadFile("/etc/environment"), kEnvironmentPath);
        EXPECT_FALSE(box().Exists(kSampleHome));
        EXPECT_EQ(Uid("zelk"), -1);
        const std::string key = RedHat(host) ? ops::kRedHatSelfSignedKey : ops::kUbuntuSelfSignedKey;
        for (const std::string& kept : {kSampleData, kSampleLog + "/" + install_log, std::string("/etc/zelk/keys"),
                                        std::string("/etc/zelk/zelk-info.json"), std::string(ops::kSelfSignedCert),
                                        std::string(ops::kDhParamFile), key}) {
            EXPECT_EQ(box().Exists(kept), !clean) << kept;
        }
        if (!clean) continue;

        const std::map<std::string, std::string> after = Snapshot(box());
        std::multiset<std::string> expected = {"/root/pkg/installed.yaml",
                                               "/root/pkg/install-*.log",
                                               "/root/pkg/remove-*.log",
                                               "/opt/norvalis",
                                               "/data",
                                               "/etc/passwd-",
                                               "/etc/group-",
                                               "/etc/shadow-",
                                               "/etc/gshadow-",
                                               "/var/lib",
                                               "/var/log/nginx",
                                               "/usr/lib/systemd/system/rabbitmq-server.service"};
        if (!RedHat(host)) {
            expected.insert({"/etc/rabbitmq", "/etc/rabbitmq/rabbitmq-env.conf", "/etc/rabbitmq/rabbitmq.config",
                             "/var/lib/rabbitmq", "/etc/apt/preferences.d/erlang"});
        }
        EXPECT_EQ(Added(before, after), expected);
        // Nothing that was there before the install is gone.
        EXPECT_THAT(Added(after, before), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, InstallRemoveTest, ::testing::Values(kCentos7, kUbuntu1804),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk::test
