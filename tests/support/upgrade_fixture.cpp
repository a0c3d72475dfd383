#include "support/upgrade_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "support/installer_run.h"
#include "support/log_lines.h"
#include "support/run_logs.h"
#include "support/sample_host.h"

namespace zelk::test {

namespace fs = std::filesystem;

Lines RestoreLines(const std::string& backup, bool earlier_record) {
    // With backup B the lines are the ERROR heading, rm -rf of the home, mv B back to the home,
    // then ./installer upgrade; with earlier_record, an rm of kRecord comes just before the
    // upgrade line.
    Lines lines = {"ERROR To put it back in place and run the upgrade again:", "    rm -rf " + kSampleHome,
                   "    mv " + backup + " " + kSampleHome};
    if (earlier_record) lines.push_back("    rm " + kRecord);
    lines.emplace_back("    ./installer upgrade");
    return lines;
}

Lines KeptInBackup(const std::string& backup) {
    return Joined({{"ERROR The installation before this upgrade is kept in " + backup}, RestoreLines(backup)});
}

void UpgradeTest::Use(const HostKind& host) {
    // The OS fixture's sandbox must exist before LayDownSample writes the family's sample into it.
    WholeRunTest::Use(host.os);
    LayDownSample(box(), host.family);
}

void UpgradeTest::Release(const std::string& version) const {
    // The package gets a zelk.json whose version is the given string; for 1.4.0 it holds
    // "version": "1.4.0".
    PackageBuilder(Host(kSamplePackageDir))
        .File("zelk.json", R"({"name": "Norvalis Zelk", "version": ")" + version + "\"}\n");
}

void UpgradeTest::ReleaseTrees() const {
    std::map<std::string, std::string> files = {
        {"syslog_col_vk-2.1.0/installer.json", "{\"service\": \"syslog_col_vk\"}\n"},
        {"syslog_col_vk-2.1.0/etc/syslog_col_vk.json", "{}\n"},
    };
    // Each of these five directories gets an empty .release under both repo and apps, ten files in
    // all, and one more goes into the database collector's driver directory.
    for (const char* dir :
         {"collector/database", "collector/network", "forwarder/azure_log_fwd_vk", "adapter/a/b", "other"}) {
        files[fmt::format("repo/{}/.release", dir)] = "";
        files[fmt::format("apps/{}/.release", dir)] = "";
    }
    files["apps/collector/database/qarv_col_vk/home/lib/.release"] = "";
    PackageBuilder(Host(kSamplePackageDir)).Artifact("syslog_col_vk-2.1.0.tar.gz", files);
}

RunOutcome UpgradeTest::Run(const std::vector<std::string>& args, RunOptions options) const {
    // Only an empty env gets the EULA skip, so a case that sets any variable must add
    // ZELK_SKIP_EULA=yes itself to skip the prompt.
    if (options.env.empty()) options.env = {"ZELK_SKIP_EULA=yes"};
    return WholeRunTest::Run(args, std::move(options));
}

void UpgradeTest::Install(const std::string& version, const std::vector<std::string>& args) {
    Release(version);
    RunOutcome result = Run(args);
    // On failure ASSERT_EQ returns from Install, leaving the run logs and the call mark as they
    // were.
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    RemoveRunLogs(box());
    MarkCalls();
}

std::vector<std::string> UpgradeTest::Backups() const {
    std::vector<std::string> backups;
    for (const auto& entry : fs::directory_iterator(Host("/opt/norvalis"))) {
        // Names starting with zelk- come back as sandbox paths under /opt/norvalis, in directory
        // iteration order, which is unspecified.
        const std::string name = entry.path().filename();
        if (name.starts_with("zelk-")) backups.push_back("/opt/norvalis/" + name);
    }
    return backups;
}

std::vector<std::string> UpgradeTest::ParkingDirs() const {
    std::vector<std::string> dirs;
    for (const auto& entry : fs::directory_iterator(Host("/tmp"))) {
        const std::string name = entry.path().filename();
        // Unlike Backups, these are bare names, not paths.
        if (name.starts_with("zelk-ojdbc8.")) dirs.push_back(name);
    }
    return dirs;
}

void UpgradeTest::Installed13(const std::string& cipher, const std::string& repository) const {
    const Sandbox& s = box();
    // The three places and a local repository, each as NAME=VALUE on its own line.
    s.WriteFile("/etc/environment", "NRVL_HOME=" + kSampleHome +
                                        "\nNRVL_DATA=/data/norvalis\nNRVL_LOG=/var/log/norvalis\n"
                                        "NORVALIS_LOCAL_REPOSITORY=" +
                                        repository + "\n");
    s.WriteFile("/var/www/html/resources/zelk.json", R"({"version": "1.3.5"})");
    s.WriteFile("/opt/norvalis/repo/zelk-1.3.rpm", "rpm\n");
    s.WriteFile(kSampleHome + "/bin/launcher", "#!/bin/sh\n", 0755);
    s.WriteFile(kSampleHome + "/etc/rabbitmq.json",
                R"({"username": "zelk13", "password": ")" + cipher + R"(", "vhost": "zelkvh"})");
    s.WriteFile("/data/norvalis/events", "e\n");
    s.WriteFile("/var/log/norvalis/old.log", "l\n");
    s.WriteFile(kKeys, kKeysText, 0400);
    s.WriteFile(kSnippet, kSnippetText);
    s.WriteFile("/etc/nginx/conf.d/zelk.conf", "server {\n    location /amqp {\n    }\n}\n");
    s.WriteFile("/etc/zelk/zelk-info.json",
                R"({"zelk_uid": "6f1c3b9e", "device_uid": "1ad1e215", "send_telemetry": false})");
    // A uid of its own, so that a re-created user shows.
    InSandbox({"useradd", "--uid", "1500", "--user-group", "--no-create-home", "--home-dir", kSampleHome, "zelk"});
    // chown needs the user made just before; -R covers every file written under the home above.
    InSandbox({"chown", "-R", "zelk:zelk", kSampleHome});
}

void AddConfigurations(const Sandbox& box) {
    const std::string home = kSampleHome + "/";
    const auto file = [&](const std::string& path, const std::string& content) { box.WriteFile(home + path, content); };
    file("repo/collector/database/qarv_col_vk.json", "{\"db\": \"qarv\"}\n");
    file("apps/collector/database/qarv_col_vk/database-checkpoint.properties", "checkpoint=1\n");
    file("apps/collector/database/qarv_col_vk/database-checkpoint-qarv_col_vk.properties", "named=1\n");
    file("apps/collector/database/qarv_col_vk/read_policy.txt", "policy\n");
    file("apps/collector/database/qarv_col_vk/home/lib/ojdbc8.jar", "oracle driver\n");
    file("repo/collector/database/orders.json", "{\"db\": \"orders\"}\n");
    file("apps/collector/database/orders/database-checkpoint-orders.properties", "orders=7\n");
    file("apps/collector/database/orders/read_policy.txt", "orders policy\n");
    file("repo/collector/network/kivo_col_vk.json", "{}\n");
    file("apps/collector/network/kivo_col_vk/.cookies", "cookie\n");
    file("apps/collector/network/kivo_col_vk/.token", "not this\n");
    file("repo/collector/network/tolv_col_vk.json", "{}\n");
    file("apps/collector/network/tolv_col_vk/.token", "token\n");
    file(kAzureConfig, kAzureJson);
    file("apps/forwarder/azure_log_fwd_vk/main/archive-checkpoint.json", "{\"at\": 5}\n");
    file("repo/adapter/a/b/deep.json", "{\"deep\": true}\n");
    file("repo/other/x.JSON", "{}\n");
    file("repo/other/x.json.bak", "{}\n");
    // x.json is made on the host side as a symlink with a relative target, so it points at x.JSON
    // beside it inside the sandbox too.
    fs::create_symlink("x.JSON", box.Host(home + "repo/other/x.json"));
    for (const char* etc : {"archives.json", "launcher.json", "repo.json"}) file(std::string("etc/") + etc, etc);
}

std::function<void(const Sandbox&)> Recorded(std::string data, std::string log) {
    return [=](const Sandbox& box) {
        std::string lines = "NRVL_HOME=" + kSampleHome + "\n";
        // An empty data or log leaves its line out; Recorded("", "/var/log/x") writes only
        // NRVL_HOME and NRVL_LOG.
        if (!data.empty()) lines += "NRVL_DATA=" + data + "\n";
        if (!log.empty()) lines += "NRVL_LOG=" + log + "\n";
        box.WriteFile("/etc/environment", lines);
    };
}

std::function<void(const Sandbox&)> HomeMovedTo(std::string home) {
    return [=](const Sandbox& box) {
        // Renaming the home on the host moves everything under it before the environment file is
        // rewritten to name the new place.
        fs::rename(box.Host(kSampleHome), box.Host(home));
        box.WriteFile("/etc/environment",
                      "NRVL_HOME=" + home + "\nNRVL_DATA=" + kSampleData + "\nNRVL_LOG=" + kSampleLog + "\n");
    };
}

}  // namespace zelk::test
