// The real installer's upgrade command in a sandbox: a product installed by
// the installer itself from one package (or laid down as the old 1.3 layout
// leaves it), given configurations, then upgraded with a package of another
// version. The package managers, systemctl, rabbitmqctl, java and the
// platform's programs are stand-ins; tar, cp, useradd and userdel are real.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "driver/backup_name.h"
#include "ops/paths.h"
#include "support/file_mode.h"
#include "support/file_tree.h"
#include "support/installer_run.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/run_logs.h"
#include "support/sample_host.h"
#include "support/sandbox.h"
#include "support/spawn.h"
#include "support/whole_run.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Argvs = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

const std::string kKeys = "/etc/zelk/keys";
const std::string kSnippet = "/etc/nginx/snippets/ssl-cert.conf";
const std::string kDriverDir = kSampleHome + "/apps/collector/database/qarv_col_vk/home/lib";
const std::string kAzureConfig = "repo/forwarder/azure_log_fwd_vk/main.json";
const std::string kAzureJson = R"({"config": {"azure": {"domain": "old", "account": "a&b"}, "n": 1e3}, "a": [1, 2]})";
const std::string kAzurePatched =
    "{\n"
    " \"a\": [\n"
    "  1,\n"
    "  2\n"
    " ],\n"
    " \"config\": {\n"
    "  \"azure\": {\n"
    "   \"account\": \"a\\u0026b\",\n"
    "   \"domain\": \"core.windows.net\"\n"
    "  },\n"
    "  \"n\": 1000\n"
    " }\n"
    "}";

const Lines kStopped = {"INFO Stopping the Zelk services ...", "INFO Stopping nginx.service",
                        "INFO Stopping launcher_vk.service",   "INFO Stopping schema_vk.service",
                        "INFO Stopping logback_vk.service",    "INFO Zelk services stopped in N seconds"};

const std::string kRecord = "/var/lib/zelk-installer/upgrade-in-progress";

// The last lines of an upgrade that ends after it stopped the services and
// before its rename.
const std::string kStoppedServices = "nginx.service, launcher_vk.service, schema_vk.service, logback_vk.service";
const Lines kStillStopped = {"ERROR The Zelk services that this upgrade stopped are still stopped: " + kStoppedServices,
                             "ERROR To start them again:",
                             "    systemctl start logback_vk.service",
                             "    systemctl start schema_vk.service",
                             "    systemctl start launcher_vk.service",
                             "    systemctl start nginx.service"};

// The commands, one a log line, that put the old installation back from its
// backup, as the run names them. They keep the record, but one an earlier
// release wrote.
Lines RestoreLines(const std::string& backup, bool earlier_record = false) {
    Lines lines = {"ERROR To put it back in place and run the upgrade again:", "    rm -rf " + kSampleHome,
                   "    mv " + backup + " " + kSampleHome};
    if (earlier_record) lines.push_back("    rm " + kRecord);
    lines.emplace_back("    ./installer upgrade");
    return lines;
}

// The last lines of a failure exit once the home was renamed.
Lines KeptInBackup(const std::string& backup) {
    return Joined({{"ERROR The installation before this upgrade is kept in " + backup}, RestoreLines(backup)});
}

struct HostKind {
    const char* os;
    Family family;
};
const HostKind kRedHat{"centos-7", Family::kRedHat};
const HostKind kUbuntu{"ubuntu-18.04", Family::kUbuntu};

class UpgradeTest : public WholeRunTest {
  protected:
    fs::path Host(const std::string& inside) const { return box().Host(inside); }

    void Use(const HostKind& host) {
        WholeRunTest::Use(host.os);
        LayDownSample(box(), host.family);
    }

    // The package's release.
    void Release(const std::string& version) const {
        PackageBuilder(Host(kSamplePackageDir))
            .File("zelk.json", R"({"name": "Norvalis Zelk", "version": ")" + version + "\"}\n");
    }

    // The new release's launcher-run service archive also brings the
    // configuration and application directories that the configurations
    // below need, each holding a ".release" file.
    void ReleaseTrees() const {
        std::map<std::string, std::string> files = {
            {"syslog_col_vk-2.1.0/installer.json", "{\"service\": \"syslog_col_vk\"}\n"},
            {"syslog_col_vk-2.1.0/etc/syslog_col_vk.json", "{}\n"},
        };
        for (const char* dir :
             {"collector/database", "collector/network", "forwarder/azure_log_fwd_vk", "adapter/a/b", "other"}) {
            files[fmt::format("repo/{}/.release", dir)] = "";
            files[fmt::format("apps/{}/.release", dir)] = "";
        }
        files["apps/collector/database/qarv_col_vk/home/lib/.release"] = "";
        PackageBuilder(Host(kSamplePackageDir)).Artifact("syslog_col_vk-2.1.0.tar.gz", files);
    }

    // Skipping the prompts unless the case sets the environment.
    RunOutcome Run(const std::vector<std::string>& args, RunOptions options = {}) const {
        if (options.env.empty()) options.env = {"ZELK_SKIP_EULA=yes"};
        return WholeRunTest::Run(args, std::move(options));
    }

    // Installs the given version; the calls and run logs after it are the
    // next run's.
    void Install(const std::string& version, const std::vector<std::string>& args = {"install"}) {
        Release(version);
        RunOutcome result = Run(args);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        RemoveRunLogs(box());
        MarkCalls();
    }

    // The backup directories beside the home.
    std::vector<std::string> Backups() const {
        std::vector<std::string> backups;
        for (const auto& entry : fs::directory_iterator(Host("/opt/norvalis"))) {
            const std::string name = entry.path().filename();
            if (name.starts_with("zelk-")) backups.push_back("/opt/norvalis/" + name);
        }
        return backups;
    }

    // What runs left in /tmp of the directories they parked the Oracle JDBC
    // driver in.
    std::vector<std::string> ParkingDirs() const {
        std::vector<std::string> dirs;
        for (const auto& entry : fs::directory_iterator(Host("/tmp"))) {
            const std::string name = entry.path().filename();
            if (name.starts_with("zelk-ojdbc8.")) dirs.push_back(name);
        }
        return dirs;
    }

    // An installation of the old 1.3 layout, laid down as it is found on the host.
    static constexpr const char* kKey = "6b3f0c9a2d7e41f8";
    static constexpr const char* kClear = "Old-Broker-Pass1";
    static constexpr const char* kKeysText = "nrvl_zelk_current_key=zelk_key_0\nzelk_key_0=6b3f0c9a2d7e41f8\n";
    static constexpr const char* kSnippetText =
        "ssl_certificate /etc/ssl/certs/old.crt;\nssl_certificate_key /etc/ssl/private/old.key;\n";

    void Installed13(const std::string& cipher = StandInCipher(kClear, kKey),
                     const std::string& repository = "/opt/norvalis/repo") const {
        const Sandbox& s = box();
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
        InSandbox({"chown", "-R", "zelk:zelk", kSampleHome});
    }
};

// Configurations, applications with their state files, the etc files and
// the database collector's driver, as an installation collects them.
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
    fs::create_symlink("x.JSON", box.Host(home + "repo/other/x.json"));
    for (const char* etc : {"archives.json", "launcher.json", "repo.json"}) file(std::string("etc/") + etc, etc);
}

TEST_F(UpgradeTest, MigratesTheCurrentLayoutIntoTheNewRelease) {
    Use(kUbuntu);
    Install("1.4.2");
    AddConfigurations(box());
    box().WriteFile("/tmp/ojdbc8.jar", "left by someone\n");
    // The administrator's configuration tool keeps the NGINX site in a
    // directory of its own and links it in: only root can write both.
    const std::string site = "/etc/nginx/conf.d/zelk.conf", managed = "/etc/nginx/managed/zelk.conf";
    box().WriteFile(managed, "# the site as the tool keeps it\n");
    fs::remove(Host(site));
    fs::create_symlink(managed, Host(site));
    const std::string keys = box().ReadFile(kKeys);
    const unsigned keys_mode = ModeOf(Host(kKeys));
    const std::map<std::string, std::string> old = Contents(Host(kSampleHome));
    Release("1.4.3");
    ReleaseTrees();
    // NGINX is at the shipped version already, RabbitMQ and Erlang are older.
    box().standins().AddRule(
        {.program = "apt", .contains = "nginx", .output = "nginx/bionic,now 1.18.0-1~bionic amd64 [installed]\n"});
    box().standins().AddRule(
        {.program = "apt", .contains = "rabbitmq-server", .output = "rabbitmq-server/now 3.7.4-1 all [installed]\n"});

    const auto before = std::chrono::system_clock::now();
    RunOutcome result = Run({"upgrade"});
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(result.status, 0) << result.out;

    // The old installation lives on, unchanged, under the backup name.
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    const std::string backup = Backups()[0];
    // Named for a moment of the run: fixed-width stamps order as text.
    EXPECT_LE(driver::BackupDirName(kSampleHome, "1.4.2", before), backup);
    EXPECT_GE(driver::BackupDirName(kSampleHome, "1.4.2", after), backup);
    EXPECT_EQ(Contents(Host(backup)), old);

    // The migration ran from the backup into the new release: a
    // configuration, its application's state and the etc files came over
    // beside the new release's own files, whose names and ways the
    // migration's own test pins.
    const Lines log = LogEntries(RunLog());
    // The copy's two lines: from the backup, to the new release.
    const auto copied = [&](const std::string& path) {
        const auto from = std::find(log.begin(), log.end(), "INFO Copy " + backup + "/" + path);
        return from != log.end() && std::next(from) != log.end() &&
               *std::next(from) == "INFO   To " + kSampleHome + "/" + path;
    };
    const auto new_file = [&](const std::string& path) { return box().ReadFile(kSampleHome + "/" + path); };
    for (const std::string path : {"repo/collector/database/qarv_col_vk.json",
                                   "apps/collector/database/qarv_col_vk/database-checkpoint.properties",
                                   "etc/rabbitmq.json", "etc/launcher.json"}) {
        EXPECT_TRUE(copied(path)) << path;
        EXPECT_EQ(new_file(path), old.at(path)) << path;
    }
    for (const char* release : {"repo/collector/database/.release", "apps/collector/database/.release"}) {
        EXPECT_TRUE(box().Exists(kSampleHome + "/" + release)) << release;
    }
    EXPECT_EQ(new_file(kAzureConfig), kAzurePatched);
    // The driver parked and put back, never the file someone left in /tmp,
    // and its parking directory gone.
    EXPECT_EQ(box().ReadFile(kDriverDir + "/ojdbc8.jar"), "oracle driver\n");
    EXPECT_THAT(ParkingDirs(), IsEmpty());
    // The keys file untouched.
    EXPECT_EQ(box().ReadFile(kKeys), keys);
    EXPECT_EQ(ModeOf(Host(kKeys)), keys_mode);
    EXPECT_THAT(new_file("portal_vk/zelk.json"), HasSubstr("\"version\": \"1.4.3\""));
    EXPECT_FALSE(box().Exists(kRecord));

    const Argvs programs = CallsOf({"systemctl", "apt", "apt-get", "dpkg", "rabbitmqctl", "launcher_vk", "idusers.sh"});
    EXPECT_EQ(programs, (Argvs{{"systemctl", "stop", "nginx.service"},
                               {"systemctl", "stop", "launcher_vk.service"},
                               {"systemctl", "stop", "schema_vk.service"},
                               {"systemctl", "stop", "logback_vk.service"},
                               {"apt", "list", "nginx", "--installed"},
                               {"apt", "list", "rabbitmq-server", "--installed"},
                               {"apt", "list", "esl-erlang", "--installed"},
                               {"apt-get", "update"},
                               {"apt-get", "install", "-y", "./pkgs/rabbitmq-server_3.8.3-1_all.deb", "esl-erlang"},
                               {"apt-get", "install", "-y", "--only-upgrade", "openjdk-8-jdk-headless"},
                               {"launcher_vk", "-c", "installer.json"},
                               {"launcher_vk", "-c", "installer.json"},
                               {"launcher_vk", "-c", "installer.json"},
                               {"launcher_vk", "-c", "installer.json"},
                               {"launcher_vk", "-c", "installer.json"},
                               {"systemctl", "daemon-reload"},
                               {"systemctl", "restart", "logback_vk.service"},
                               {"systemctl", "enable", "logback_vk.service"},
                               {"systemctl", "restart", "schema_vk.service"},
                               {"systemctl", "enable", "schema_vk.service"},
                               {"systemctl", "restart", "launcher_vk.service"},
                               {"systemctl", "enable", "launcher_vk.service"},
                               {"systemctl", "restart", "nginx.service"},
                               {"systemctl", "enable", "nginx.service"}}));
    // The site file rewritten for the home although NGINX was current,
    // through the administrator's link, which stays.
    EXPECT_EQ(fs::read_symlink(Host(site)), managed);
    EXPECT_THAT(box().ReadFile(managed), HasSubstr(kSampleHome + "/portal_vk"));

    const Lines opening = Joined(
        {{"INFO Upgrading Zelk 1.4.2 to version 1.4.3"},
         kStopped,
         {"INFO Upgrading the third-party dependencies ...", "INFO   Upgrading NGINX ...",
          "INFO     Checking NGINX version",
          "INFO     NGINX: found version: 1.18.0, available version: 1.18.0. Upgrade: false",
          "INFO   Upgrading RabbitMQ ...", "INFO     Checking RabbitMQ version",
          "INFO     RabbitMQ: found version: 3.7.4, available version: 3.8.3. Upgrade: true",
          "INFO     Checking Erlang version",
          "INFO     Erlang: found version: , available version: 22.3. Upgrade: true",
          "INFO   RabbitMQ upgraded in N seconds",
          "INFO Copy file " + kDriverDir + "/ojdbc8.jar -> /tmp/zelk-ojdbc8.XXXXXX",
          "INFO Rename " + kSampleHome + " -> " + backup, "INFO   Updating OpenJDK ...",
          "INFO   OpenJDK updated in N seconds", "INFO Time taken N seconds", "INFO   launcher_vk, version 2.0.1-17"}});
    ASSERT_GE(log.size(), opening.size());
    Lines start(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(opening.size()));
    // The parking directory's name is made for the run.
    start[17] =
        std::regex_replace(start[17], std::regex("/tmp/zelk-ojdbc8\\.[A-Za-z0-9]{6}$"), "/tmp/zelk-ojdbc8.XXXXXX");
    EXPECT_EQ(start, opening);
    EXPECT_THAT(log, Contains("INFO Adding default domain attribute with core.windows.net in " + kSampleHome + "/" +
                              kAzureConfig));
    EXPECT_THAT(log, Contains(::testing::StartsWith("INFO Copy file /tmp/zelk-ojdbc8.")));
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], "INFO Total time taken N seconds");
    EXPECT_EQ(result.err, "");
}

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

// Runs that end before the services are stopped, each from a copy of one
// installation: nothing is stopped, upgraded, moved or written (the product
// info file included) and no telemetry is sent.
struct Unchanged {
    const char* name;
    const char* release;
    std::function<void(const Sandbox&)> setup;  // what became of the installation; none: as installed
    RunOptions options;
    int status;
    std::string out;                              // after the banner, times masked
    std::vector<std::string> args = {"upgrade"};  // the installer's arguments
    std::string before;                           // before the banner, times masked
};

const std::string kManifest = kSampleHome + "/portal_vk/zelk.json";
const std::string kBrokerSettings = kSampleHome + "/etc/rabbitmq.json";

// A file of the installation made far larger than what it holds, without
// taking room on the disk.
std::function<void(const Sandbox&)> Grown(const std::string& path) {
    return [=](const Sandbox& box) { fs::resize_file(box.Host(path), std::uintmax_t{16} << 20); };
}

std::function<void(const Sandbox&)> InstalledVersion(const std::string& version) {
    return [=](const Sandbox& box) { box.WriteFile(kManifest, R"({"version": ")" + version + "\"}\n"); };
}

std::string Taken(const std::string& line) { return "WARNING[time] " + line + " \n"; }

// /etc/environment as an installation with these places would have written it.
std::function<void(const Sandbox&)> Recorded(std::string data, std::string log) {
    return [=](const Sandbox& box) {
        std::string lines = "NRVL_HOME=" + kSampleHome + "\n";
        if (!data.empty()) lines += "NRVL_DATA=" + data + "\n";
        if (!log.empty()) lines += "NRVL_LOG=" + log + "\n";
        box.WriteFile("/etc/environment", lines);
    };
}

std::string Refused(const std::string& message) { return "ERROR[time] " + message + " \n"; }

// The installation moved to home, as an earlier release that took such a
// name would have installed it.
std::function<void(const Sandbox&)> HomeMovedTo(std::string home) {
    return [=](const Sandbox& box) {
        fs::rename(box.Host(kSampleHome), box.Host(home));
        box.WriteFile("/etc/environment",
                      "NRVL_HOME=" + home + "\nNRVL_DATA=" + kSampleData + "\nNRVL_LOG=" + kSampleLog + "\n");
    };
}

const Unchanged kUnchanged[] = {
    {"TheSameVersionHasNothingToDo",
     "1.4.2",
     nullptr,
     {},
     0,
     SampleFoundBlock("1.4.2") + "Zelk version 1.4.2 is already installed. Nothing to do.\n\n"},
    {"RefusedConsent",
     "1.4.3",
     nullptr,
     {.env = {"ZELK_SKIP_EULA=no"}, .input = "n\n"},
     1,
     SampleFoundBlock("1.4.2") + "Do you accept the SOFTWARE LICENSE AGREEMENT available at\n"
                                 "https://www.norvalis.com/doc/end-user-agreement-english?\n"
                                 "Enter [Y/n]: Zelk installation canceled\n"},
    // An installation made before the install checked its values.
    {"RecordedSystemLogDirectory",
     "1.4.3",
     Recorded(kSampleData, "/var/log"),
     {},
     1,
     FoundBlock("1.4.2", "zelk", kSampleHome, kSampleData, "/var/log") +
         Refused("Invalid installed value \"/var/log\" of NRVL_LOG: a system directory")},
    {"DataLineMissing",
     "1.4.3",
     Recorded("", kSampleLog),
     {},
     1,
     FoundBlock("1.4.2", "zelk", kSampleHome, "", kSampleLog) +
         Refused("Invalid installed value \"\" of NRVL_DATA: not set in /etc/environment")},
    {"DataLinkedToASystemDirectory",
     "1.4.3",
     [](const Sandbox& box) {
         fs::remove_all(box.Host(kSampleData));
         fs::create_symlink("/var/lib", box.Host(kSampleData));
     },
     {},
     1,
     SampleFoundBlock("1.4.2") + Refused("Invalid installed value \"" + kSampleData +
                                         "\" of NRVL_DATA (resolves to \"/var/lib\"): a system directory")},
    {"DataInsideTheHome",
     "1.4.3",
     [](const Sandbox& box) {
         fs::create_directory(box.Host(kSampleHome + "/data"));
         Recorded(kSampleHome + "/data", kSampleLog)(box);
     },
     {},
     1,
     FoundBlock("1.4.2", "zelk", kSampleHome, kSampleHome + "/data", kSampleLog) +
         Refused("Invalid installed value \"" + kSampleHome +
                 "/data\" of NRVL_DATA: inside the installation directory " + kSampleHome +
                 "; move the data directory out of it first and change NRVL_DATA in /etc/environment to its new "
                 "place")},
    // The product user owns the data directory, and so the name of the home
    // in it that the upgrade renames.
    {"HomeInsideTheData",
     "1.4.3",
     Recorded("/opt/norvalis", kSampleLog),
     {},
     1,
     FoundBlock("1.4.2", "zelk", kSampleHome, "/opt/norvalis", kSampleLog) +
         Refused("Invalid installed value \"" + kSampleHome +
                 "\" of NRVL_HOME: inside the data directory /opt/norvalis; move the installation directory out of "
                 "it first and change NRVL_HOME in /etc/environment to its new place")},
    {"HomeThatTheUnitFilesWouldReadOtherwise",
     "1.4.3",
     HomeMovedTo("/opt/norvalis/zelk$1"),
     {},
     1,
     FoundBlock("1.4.2", "zelk", "/opt/norvalis/zelk$1", kSampleData, kSampleLog) +
         Refused("Invalid installed value \"/opt/norvalis/zelk$1\" of NRVL_HOME: holds \"$\", which the unit files, "
                 "the NGINX site or a Java option would read otherwise")},
    {"OwnerDeleted",
     "1.4.3",
     [](const Sandbox& box) {
         InSandbox(box, {"userdel", "zelk"});
     },
     {},
     1,
     FoundBlock("1.4.2", "UNKNOWN", kSampleHome, kSampleData, kSampleLog) +
         Refused("Invalid installed owner \"UNKNOWN\" of " + kSampleHome + ": no such user")},
    // The product user's documents, read no further than what they hold: a
    // file of any size is refused at once, as an unreadable one is.
    {.name = "AVersionFileTooLargeToRead",
     .release = "1.4.3",
     .setup = Grown(kManifest),
     .status = 0,
     .out = "Found Zelk installed in " + kSampleHome + ", version: Unknown\n",
     .args = {"-v"},
     .before = Taken("read " + kManifest + ": larger than 64 KiB")},
    {.name = "ABrokerSettingsFileTooLargeToRead",
     .release = "1.4.3",
     .setup = Grown(kBrokerSettings),
     .status = 1,
     .out = Refused("unable to read: " + kBrokerSettings) + Refused("read " + kBrokerSettings + ": larger than 1 MiB")},
    // The installed version reaches the terminal, and the backup's name.
    {.name = "AVersionWithAC1Control",
     .release = "1.4.3",
     .setup = InstalledVersion("1.4.2\\u009b"),
     .status = 0,
     .out = "Found Zelk installed in " + kSampleHome + ", version: Unknown\n",
     .args = {"-v"},
     .before = Taken("Installed version \"1.4.2\\u009b\" in " + kManifest +
                     " is not numbers joined by \".\" or \"-\"; taken as Unknown")},
    // Only the old layout has a manifest there, but one without a version
    // cannot say whether this is it: the two layouts' upgrades remove and
    // keep different things.
    {.name = "AnOldLayoutManifestWithoutAVersion",
     .release = "1.4.3",
     .setup =
         [](const Sandbox& box) {
             fs::remove(box.Host(kManifest));
             box.WriteFile("/var/www/html/resources/zelk.json", "{}");
         },
     .status = 1,
     .out = "WARNING[time] Missing version" + std::string(30, ' ') + "\n" + SampleFoundBlock("Unknown") +
            Refused("Unable to tell the layout of the installation in " + kSampleHome +
                    ": it has no portal_vk/zelk.json, and /var/www/html/resources/zelk.json, the old layout's "
                    "manifest, gives no version (Missing version); give that file the installed version, or remove "
                    "it if the installation is not of the old layout")},
    {.name = "AVersionTooLongForABackupName",
     .release = "1.4.3",
     .setup = InstalledVersion("1.4.2-" + std::string(296, '7')),
     .status = 0,
     .out = "Found Zelk installed in " + kSampleHome + ", version: Unknown\n",
     .args = {"-v"},
     .before = Taken("Installed version \"1.4.2-" + std::string(296, '7') + "\" in " + kManifest +
                     " is longer than 64 characters; taken as Unknown")},
};

TEST_F(UpgradeTest, RunsThatEndEarlyChangeNothing) {
    Use(kUbuntu);
    Install("1.4.2");
    const std::unique_ptr<Sandbox> installed = std::move(sandbox_);
    for (const Unchanged& run : kUnchanged) {
        SCOPED_TRACE(run.name);
        sandbox_ = installed->Copy();
        Release(run.release);
        if (run.setup) run.setup(box());
        // A report sent would show as a call of free.
        fs::create_symlink("../standin", Host("/run/standin/bin/free"));
        const std::map<std::string, std::string> home = Contents(Host(kSampleHome));
        const std::string info = box().ReadFile("/etc/zelk/zelk-info.json");
        RunOptions options = run.options;
        options.net = true;

        RunOutcome result = Run(run.args, options);
        EXPECT_EQ(result.status, run.status);
        EXPECT_EQ(MaskLogTimes(result.out), run.before + Banner(run.release) + run.out);
        EXPECT_THAT(CallsOf({"systemctl", "apt", "apt-get", "dpkg", "free"}), IsEmpty());
        EXPECT_THAT(Backups(), IsEmpty());
        EXPECT_EQ(Contents(Host(kSampleHome)), home);
        EXPECT_EQ(box().ReadFile("/etc/zelk/zelk-info.json"), info);
    }
}

// Installations that an earlier release left and that nothing keeps from an
// upgrade, each upgraded from a copy of one installation: without a log
// directory (the log copy's warning, the run's last line, says why no copy
// was made) or at a home whose name no install takes any more but that
// means itself in every file the upgrade writes.
TEST_F(UpgradeTest, InstallationsOfEarlierReleasesAreUpgraded) {
    const struct {
        const char* name;
        std::function<void(const Sandbox&)> setup;
        std::string home;
        std::string last;  // the run log's last warning, "{log}" standing for its name
    } rows[] = {
        {"NoLogLine", Recorded(kSampleData, ""), kSampleHome,
         "WARNING The run log file {log} was not copied: the log directory is not known (no NRVL_LOG in "
         "/etc/environment)"},
        {"LogDirectoryGone", [](const Sandbox& box) { fs::remove_all(box.Host(kSampleLog)); }, kSampleHome,
         "WARNING The run log file {log} was not copied: the log directory " + kSampleLog + " is not there"},
        {"HomeWithATilde", HomeMovedTo("/opt/norvalis/zelk~1"), "/opt/norvalis/zelk~1", ""},
    };
    Use(kUbuntu);
    Install("1.4.2");
    const std::unique_ptr<Sandbox> installed = std::move(sandbox_);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sandbox_ = installed->Copy();
        Release("1.4.3");
        row.setup(box());

        RunOutcome result = Run({"upgrade"});
        ASSERT_EQ(result.status, 0) << result.out;
        EXPECT_THAT(box().ReadFile(row.home + "/portal_vk/zelk.json"), HasSubstr("\"version\": \"1.4.3\""));
        EXPECT_THAT(box().ReadFile(ops::kNginxSiteFile), HasSubstr("root " + row.home + "/portal_vk;"));
        EXPECT_THAT(Slurp(box().dir() / "units/launcher_vk.service"),
                    HasSubstr("\nWorkingDirectory=" + row.home + "/launcher_vk-"));
        const Lines log = LogEntries(RunLog());
        Lines warnings;
        for (const std::string& line : log) {
            if (line.starts_with("WARNING")) warnings.push_back(line);
        }
        std::string last = row.last;
        if (const std::size_t at = last.find("{log}"); at != std::string::npos) {
            last.replace(at, 5, RunLogs()[0]);
        }
        EXPECT_EQ(warnings, last.empty() ? Lines{} : Lines{last});
        if (!last.empty()) {
            EXPECT_EQ(log.back(), last);
        }
    }
}

// The backup name is taken (for every second the run may start its rename
// in, up to ctest's time limit of a case): the run ends before anything in
// the home changed, services stopped, and says how to start them.
TEST_F(UpgradeTest, ATakenBackupNameEndsTheRunWithTheHomeUntouched) {
    Use(kUbuntu);
    Install("1.4.2");
    Release("1.4.3");
    const std::map<std::string, std::string> installed = Contents(Host(kSampleHome));
    const auto now = std::chrono::system_clock::now();
    for (int second = -5; second <= 1500; ++second) {
        box().WriteFile(driver::BackupDirName(kSampleHome, "1.4.2", now + std::chrono::seconds(second)) + "/taken", "");
    }

    RunOutcome result = Run({"upgrade"});
    EXPECT_EQ(result.status, 1);
    Lines log = LogEntries(RunLog());
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(Lines(log.end() - 6, log.end()), kStillStopped);
    log.erase(log.end() - 6, log.end());
    const std::regex failed("ERROR Unable to rename " + kSampleHome + " to (" + kSampleHome +
                            "-1\\.4\\.2-[-0-9.]{19})");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log[log.size() - 2], m, failed)) << log[log.size() - 2];
    EXPECT_EQ(log.back(), "ERROR rename " + kSampleHome + " " + m[1].str() + ": file exists");
    EXPECT_EQ(box().ReadFile(m[1].str() + "/taken"), "");
    EXPECT_EQ(Contents(Host(kSampleHome)), installed);
    // Nothing was moved: no record holds up the next run.
    EXPECT_FALSE(box().Exists(kRecord));
    EXPECT_EQ(CallsOf({"systemctl"}), (Argvs{{"systemctl", "stop", "nginx.service"},
                                             {"systemctl", "stop", "launcher_vk.service"},
                                             {"systemctl", "stop", "schema_vk.service"},
                                             {"systemctl", "stop", "logback_vk.service"}}));
}

// An upgrade that stops after the rename (here at the systemd reload) names
// the backup in its last lines and leaves a record of it, and nothing of the
// Oracle JDBC driver it parked in /tmp. While the record is there, install
// and upgrade end before anything changes, naming the backup and the
// commands that put it back; remove goes on, names the backup, which stays,
// and deletes the record. The commands given do put it back: the upgrade run
// again after them ends well.
TEST_F(UpgradeTest, AnUpgradeStoppedAfterTheRenameNamesItsBackupUntilItIsPutBack) {
    Use(kUbuntu);
    Install("1.4.2");
    box().WriteFile(kDriverDir + "/ojdbc8.jar", "oracle driver\n");
    const std::string keys = box().ReadFile(kKeys);
    const std::map<std::string, std::string> installed = Contents(Host(kSampleHome));
    Release("1.4.3");
    box().standins().AddRule(
        {.program = "systemctl", .contains = "daemon-reload", .exit = 1, .output = "Failed to reload daemon"});

    RunOutcome failed = Run({"upgrade"});
    ASSERT_EQ(failed.status, 1) << failed.out;
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    const std::string backup = Backups()[0];
    EXPECT_EQ(Contents(Host(backup)), installed);
    const Lines restore = RestoreLines(backup);
    const Lines tail =
        Joined({{"ERROR Failed to reload daemon", "ERROR Systemd reload services failed", "ERROR exit status 1"},
                KeptInBackup(backup)});
    Lines log = LogEntries(RunLog());
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(Lines(log.end() - static_cast<std::ptrdiff_t>(tail.size()), log.end()), tail);
    EXPECT_THAT(ParkingDirs(), IsEmpty());
    struct stat renamed {};
    ASSERT_EQ(::lstat(Host(backup).c_str(), &renamed), 0);
    EXPECT_EQ(box().ReadFile(kRecord),
              "home=" + kSampleHome + "\nbackup=" + backup + "\ndata=" + kSampleData + "\nlog=" + kSampleLog +
                  "\nowner=zelk\nversion=1.4.2\nto=1.4.3\nlayout=current\ninode=" + std::to_string(renamed.st_ino) +
                  "\n");
    EXPECT_EQ(ModeOf(Host(kRecord)), 0600u);
    EXPECT_EQ(ModeOf(Host("/var/lib/zelk-installer")), 0700u);
    RemoveRunLogs(box());

    const std::map<std::string, std::string> half_built = Contents(Host(kSampleHome));
    MarkCalls();
    for (const char* command : {"install", "upgrade"}) {
        SCOPED_TRACE(command);
        RunOutcome refused = Run({command});
        EXPECT_EQ(refused.status, 1);
        const std::string run_log = RunLog();
        EXPECT_EQ(
            LogEntries(run_log),
            Joined({{"ERROR An earlier upgrade of Zelk did not end: the installation it replaced is kept in " + backup},
                    restore}));
        EXPECT_EQ(StripSpinner(refused.out), Banner("1.4.3") + run_log);
        EXPECT_THAT(CallsOf({"systemctl", "apt", "apt-get", "dpkg", "launcher_vk", "rabbitmqctl"}), IsEmpty());
        EXPECT_EQ(box().ReadFile(kKeys), keys);
        EXPECT_EQ(Contents(Host(kSampleHome)), half_built);
        EXPECT_EQ(Contents(Host(backup)), installed);
        RemoveRunLogs(box());
    }

    // Remove, in a copy of this state: the new home is root's until the
    // ownership step, which the upgrade did not reach, so the owner record
    // names the account the install made, and it goes. What stays of the
    // installation is root's first, and no later account reads it; the next
    // install gives it to its owner, and its remove takes that account too.
    {
        const std::unique_ptr<Sandbox> removing = box().Copy();
        Spit(removing->Host("/run/standin/rules.jsonl"), "");
        const auto run = [&](const std::vector<std::string>& args) {
            RemoveRunLogs(*removing);
            return RunInstallerInPackage(*removing, args, {.env = {"ZELK_SKIP_EULA=yes"}});
        };
        std::smatch owner;
        const std::string passwd = removing->ReadFile("/etc/passwd");
        ASSERT_TRUE(std::regex_search(passwd, owner, std::regex("\nzelk:[^:]*:([0-9]+):")));
        RunOutcome removed = run({"remove"});
        EXPECT_EQ(removed.status, 0) << removed.out;
        const Lines entries = LogEntries(OneRunLog(*removing));
        ASSERT_GE(entries.size(), 4u);
        EXPECT_EQ(
            Lines(entries.end() - 4, entries.end()),
            (Lines{"INFO Removing the Zelk user and directories", "INFO Successfully removed Zelk user and directories",
                   "WARNING An earlier upgrade of Zelk did not end: the installation it replaced stays in " + backup,
                   "INFO Total time taken N seconds"}));
        EXPECT_FALSE(removing->Exists(kRecord));
        EXPECT_FALSE(removing->Exists(kSampleHome));
        EXPECT_EQ(Contents(removing->Host(backup)), installed);
        EXPECT_THAT(removing->ReadFile("/etc/passwd"), Not(HasSubstr("\nzelk:")));
        for (const std::string& kept : {backup, kSampleData, kSampleLog, std::string("/etc/zelk")}) {
            struct stat st {};
            ASSERT_EQ(::lstat(removing->Host(kept).c_str(), &st), 0) << kept;
            EXPECT_EQ(st.st_uid, 0u) << kept;
            EXPECT_EQ(st.st_mode & 0007u, 0u) << kept;
        }
        // A system account made now may be given the deleted owner's uid.
        removing->Run({"useradd", "-r", "-U", "-u", owner[1].str(), "-s", "/usr/sbin/nologin", "later"});
        for (const std::string& secret : {kKeys, backup + "/etc/rabbitmq.json"}) {
            RunOutcome read =
                removing->Run({"setpriv", "--reuid=later", "--regid=later", "--clear-groups", "cat", secret});
            EXPECT_NE(read.status, 0) << secret << ": " << read.out;
        }

        ASSERT_EQ(run({"install"}).status, 0);
        struct stat keys {};
        ASSERT_EQ(::stat(removing->Host(kKeys).c_str(), &keys), 0);
        for (const std::string& owned : {kSampleData, kSampleLog, std::string("/etc/zelk")}) {
            struct stat st {};
            ASSERT_EQ(::stat(removing->Host(owned).c_str(), &st), 0) << owned;
            EXPECT_EQ(st.st_uid, keys.st_uid) << owned;
            EXPECT_NE(st.st_uid, 0u) << owned;
        }
        EXPECT_EQ(run({"remove"}).status, 0);
        EXPECT_THAT(removing->ReadFile("/etc/passwd"), Not(HasSubstr("\nzelk:")));
        EXPECT_FALSE(removing->Exists("/var/lib/zelk-installer/owner"));
    }

    // The commands as given, but for the last, which runs the upgrade.
    std::vector<std::string> commands;
    for (auto line = restore.begin() + 1; line + 1 != restore.end(); ++line) commands.push_back(line->substr(4));
    InSandbox({"sh", "-ec", fmt::format("{}", fmt::join(commands, "\n"))});
    Spit(Host("/run/standin/rules.jsonl"), "");
    RunOutcome again = Run({"upgrade"});
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_FALSE(box().Exists(kRecord));
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    EXPECT_EQ(Contents(Host(Backups()[0])), installed);
    EXPECT_THAT(box().ReadFile(kSampleHome + "/portal_vk/zelk.json"), HasSubstr("\"version\": \"1.4.3\""));
    EXPECT_EQ(box().ReadFile(kKeys), keys);
}

// The record as a later run finds it. The refusal names what is there, and
// never gives commands that would delete a home the record does not account
// for but on the administrator's word: a backup that is gone was put back
// already, or never made.
struct FoundRecord {
    const char* name;
    std::string text;
    bool backup;  // the backup directory is there
    Lines lines;  // the run log
};

void PrintTo(const FoundRecord& c, std::ostream* os) { *os << c.name; }

const std::string kOldBackup = kSampleHome + "-1.4.2-2024-01-02-03.04.05";
const std::string kRecordText = "home=" + kSampleHome + "\nbackup=" + kOldBackup + "\n";
const Lines kDeleteRecord = {"    rm " + kRecord, "    ./installer upgrade"};

const FoundRecord kFoundRecords[] = {
    {"BackupThere", kRecordText, true,
     Joined({{"ERROR An earlier upgrade of Zelk did not end: the installation it replaced is kept in " + kOldBackup},
             RestoreLines(kOldBackup, /*earlier_record=*/true)})},
    {"BackupGone", kRecordText, false,
     Joined(
         {{"ERROR An earlier upgrade of Zelk did not end, and its backup " + kOldBackup + " is not there",
           "ERROR Once the installation in " + kSampleHome + " is whole, delete the record and run the upgrade again:"},
          kDeleteRecord})},
    // The old layout's removal had begun, and the home is not the directory
    // the upgrade renamed (a copy of the backup, say): without the record
    // no upgrade finds the old installation again, so none is pointed to.
    {"OldLayoutBackupGoneAfterItsRemoval",
     "home=" + kSampleHome + "\nbackup=" + kOldBackup +
         "\ndata=/data/norvalis\nlog=/var/log/norvalis\nowner=zelk\nversion=1.3.5\nto=3.2.0\nlayout=1.3\ninode=1\n",
     false,
     {"ERROR An earlier upgrade of Zelk did not end, and its backup " + kOldBackup + " is not there",
      "ERROR " + kSampleHome +
          " is not the directory it renamed, and the old layout it replaced is removed already (no "
          "/var/www/html/resources/zelk.json): no upgrade can find that installation again",
      "ERROR Once " + kSampleHome + " holds nothing you need, delete it and the record, and install afresh:",
      "    rm -rf " + kSampleHome, "    rm " + kRecord, "    ./installer install"}},
    {"NoBackupLine", "home=" + kSampleHome + "\n", true,
     Joined({{"ERROR An earlier upgrade of Zelk did not end, and its record cannot be read: read " + kRecord +
                  ": no backup line",
              "ERROR Once the installation is back in place, delete the record and run the upgrade again:"},
             kDeleteRecord})},
};

class FoundRecordTest : public UpgradeTest, public ::testing::WithParamInterface<FoundRecord> {};

TEST_P(FoundRecordTest, InstallAndUpgradeEndBeforeAnyChange) {
    const FoundRecord& c = GetParam();
    Use(kUbuntu);
    box().WriteFile(kRecord, c.text, 0600);
    box().WriteFile(kSampleHome + "/portal_vk/zelk.json", R"({"version": "1.4.3"})");
    if (c.backup) box().WriteFile(kOldBackup + "/etc/rabbitmq.json", "{}");
    const std::map<std::string, std::string> home = Contents(Host(kSampleHome));
    for (const char* command : {"install", "upgrade"}) {
        SCOPED_TRACE(command);
        RunOutcome result = Run({command});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(LogEntries(RunLog()), c.lines);
        RemoveRunLogs(box());
    }
    EXPECT_EQ(box().ReadFile(kRecord), c.text);
    EXPECT_EQ(Contents(Host(kSampleHome)), home);
    EXPECT_THAT(CallsOf({"systemctl", "apt", "apt-get", "dpkg", "launcher_vk"}), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Records, FoundRecordTest, ::testing::ValuesIn(kFoundRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// A home given with a trailing "/" (as a switch now, or recorded so in
// /etc/environment by an earlier installer) is the same home: the install
// closes it to others, and the upgrade renames it. Its parent lets the
// owner search it already, so it stays as it was.
struct TrailingSlash {
    const char* name;
    std::vector<std::string> install;
    bool recorded;  // /etc/environment holds the home with its "/" afterwards
};

void PrintTo(const TrailingSlash& run, std::ostream* os) { *os << run.name; }

const TrailingSlash kTrailingSlashes[] = {
    {"GivenToInstall", {"install", "-zelk.home", kSampleHome + "/", "-zelk.data", kSampleData + "//"}, false},
    {"RecordedByAnEarlierInstaller", {"install"}, true},
};

class TrailingSlashTest : public UpgradeTest, public ::testing::WithParamInterface<TrailingSlash> {};

TEST_P(TrailingSlashTest, IsTheSameHomeForInstallAndUpgrade) {
    const TrailingSlash& run = GetParam();
    Use(kUbuntu);
    InSandbox({"install", "-d", "-m", "0701", "/opt/norvalis"});
    Install("1.4.2", run.install);
    EXPECT_EQ(box().ReadFile("/etc/environment"), kSampleProductLines);
    EXPECT_EQ(ModeOf(Host(kSampleHome)), 0750u);
    EXPECT_EQ(ModeOf(Host("/opt/norvalis")), 0701u);
    if (run.recorded) {
        box().WriteFile("/etc/environment", "NRVL_HOME=" + kSampleHome + "/\nNRVL_DATA=" + kSampleData +
                                                "/\nNRVL_LOG=" + kSampleLog + "/\n");
    }

    Release("1.4.3");
    RunOutcome result = Run({"upgrade"});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(Backups().size(), 1u);
    EXPECT_EQ(Slurp(Host(kSampleHome + "/portal_vk/zelk.json")).find("1.4.3") != std::string::npos, true);
    EXPECT_EQ(ModeOf(Host(kSampleHome)), 0750u);
    EXPECT_EQ(ModeOf(Host("/opt/norvalis")), 0701u);
}

INSTANTIATE_TEST_SUITE_P(Homes, TrailingSlashTest, ::testing::ValuesIn(kTrailingSlashes),
                         [](const auto& info) { return std::string(info.param.name); });

// An older NGINX is upgraded from the shipped package alone: on Ubuntu an
// "apt-get upgrade" would upgrade every upgradable package of the host.
TEST_F(UpgradeTest, OlderNginxIsUpgradedFromTheShippedPackageAndNothingElse) {
    Use(kUbuntu);
    Install("1.4.2");
    Release("1.4.3");
    box().standins().AddRule(
        {.program = "apt", .contains = "nginx", .output = "nginx/bionic,now 1.16.1-1~bionic amd64 [installed]\n"});
    box().standins().AddRule({.program = "apt-get", .contains = "nginx", .output = "Setting up nginx (1.18.0)\n"});

    RunOutcome result = Run({"upgrade", "-verbose=debug"});
    ASSERT_EQ(result.status, 0) << result.out;
    const Argvs apt_get = CallsOf({"apt-get"});
    ASSERT_FALSE(apt_get.empty());
    EXPECT_EQ(apt_get.front(),
              (Argvs::value_type{"apt-get", "install", "-y", "./pkgs/nginx_1.18.0-1~bionic_amd64.deb"}));
    for (const auto& call : apt_get) EXPECT_NE(call.at(1), "upgrade");
    const Lines log = LogEntries(RunLog());
    const auto decision = std::find(log.begin(), log.end(),
                                    "INFO     NGINX: found version: 1.16.1, available version: 1.18.0. Upgrade: true");
    ASSERT_NE(decision, log.end());
    EXPECT_EQ(Lines(decision + 1, decision + 3),
              (Lines{"DEBUG Upgrading ./pkgs/nginx_1.18.0-1~bionic_amd64.deb", "DEBUG Setting up nginx (1.18.0)"}));
}

// The Azure domain patch goes with the pair of versions: from below 1.4.3 to
// a 1.4.3 release only.
struct VersionPair {
    const char* name;
    const char* installer;
    const char* installed;
    bool unreadable;  // the installed manifest cannot be read: "Unknown"
    bool patched;
};

void PrintTo(const VersionPair& pair, std::ostream* os) { *os << pair.name; }

class VersionPairTest : public UpgradeTest, public ::testing::WithParamInterface<VersionPair> {};

TEST_P(VersionPairTest, PatchesTheAzureDomainOnlyForItsPairs) {
    const VersionPair& pair = GetParam();
    Use(kUbuntu);
    Install(pair.installed);
    box().WriteFile(kSampleHome + "/" + kAzureConfig, kAzureJson);
    if (pair.unreadable) box().WriteFile(kSampleHome + "/portal_vk/zelk.json", "not a manifest");
    // No driver of this installation's own: what lies in /tmp stays there.
    box().WriteFile("/tmp/ojdbc8.jar", "left by someone\n");
    Release(pair.installer);
    ReleaseTrees();

    RunOutcome result = Run({"upgrade"});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(box().ReadFile(kSampleHome + "/" + kAzureConfig), pair.patched ? kAzurePatched : kAzureJson);
    EXPECT_THAT(box().ReadFile(kSampleHome + "/portal_vk/zelk.json"),
                HasSubstr(std::string("\"version\": \"") + pair.installer + "\""));
    const std::string version = pair.unreadable ? "Unknown" : pair.installed;
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    EXPECT_TRUE(std::regex_match(Backups()[0],
                                 std::regex(kSampleHome + "-" + std::regex_replace(version, std::regex("\\."), "\\.") +
                                            "-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}")))
        << Backups()[0];
    EXPECT_FALSE(box().Exists(kDriverDir + "/ojdbc8.jar"));
}

const VersionPair kVersionPairs[] = {
    {"From142To143", "1.4.3", "1.4.2", false, true},
    {"From1310To1437", "1.4.3.7", "1.3.10", false, true},
    {"From142100To143", "1.4.3", "1.4.2.100", false, true},
    {"DowngradeFrom1431To143", "1.4.3", "1.4.3.1", false, false},
    {"From143To1437", "1.4.3.7", "1.4.3", false, false},
    {"FromUnknownTo143", "1.4.3", "1.4.2", true, false},
    {"From142To144", "1.4.4", "1.4.2", false, false},
};

INSTANTIATE_TEST_SUITE_P(Pairs, VersionPairTest, ::testing::ValuesIn(kVersionPairs),
                         [](const auto& info) { return std::string(info.param.name); });

// An installation of the old 1.3 layout, as it is found on the host.
struct OldLayout {
    const char* name;
    HostKind host;
    Argvs removal;  // the old layout's package removal
    Argvs openjdk;  // each OpenJDK 8 installation
    bool amqp;      // the old site file's /amqp location outlives the removal
    Lines started;  // the service start's info lines
};

void PrintTo(const OldLayout& layout, std::ostream* os) { *os << layout.name; }

class OldLayoutUpgradeTest : public UpgradeTest, public ::testing::WithParamInterface<OldLayout> {
  protected:
    // The layout's host, on the Red Hat family with SELinux enforcing: the
    // services are enabled there, not started.
    void UseLayoutHost() {
        Use(GetParam().host);
        if (GetParam().host.family == Family::kRedHat) {
            box().standins().AddRule({.program = "getenforce", .output = "Enforcing\n"});
        }
    }
};

TEST_P(OldLayoutUpgradeTest, IsRemovedAndInstalledAfreshWithItsKeysAndBroker) {
    const OldLayout& layout = GetParam();
    UseLayoutHost();
    Installed13();
    Release("3.2.0");

    RunOutcome result = Run({"upgrade"});
    ASSERT_EQ(result.status, 0) << result.out;

    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    const std::string backup = Backups()[0];
    EXPECT_THAT(backup, ::testing::StartsWith(kSampleHome + "-1.3.5-"));
    // The keys file went into the backup and came back.
    EXPECT_EQ(box().ReadFile(backup + "/keys"), kKeysText);
    EXPECT_EQ(box().ReadFile(kKeys), kKeysText);
    EXPECT_EQ(box().ReadFile(backup + "/ssl-cert.conf"), kSnippetText);
    EXPECT_EQ(box().ReadFile(kSnippet), kSnippetText);
    EXPECT_EQ(box().ReadFile(backup + "/bin/launcher"), "#!/bin/sh\n");
    EXPECT_FALSE(box().Exists("/var/www/html"));
    EXPECT_FALSE(box().Exists("/opt/norvalis/repo"));
    EXPECT_THAT(box().ReadFile("/etc/environment"), Not(HasSubstr("NORVALIS_LOCAL_REPOSITORY")));

    // The user deleted and made again as a system user.
    RunOutcome id = box().Run({"id", "-u", "zelk"});
    EXPECT_EQ(id.status, 0);
    EXPECT_NE(id.out, "1500\n");
    RunOutcome owner = box().Run({"stat", "-c", "%U", kSampleHome});
    EXPECT_EQ(owner.out, "zelk\n");

    std::set<std::string> package_tools = {"yum", "apt", "apt-get", "dpkg"};
    const Argvs packages = CallsOf(package_tools);
    ASSERT_FALSE(packages.empty());
    EXPECT_EQ(packages.front(), layout.removal.front());
    EXPECT_EQ(std::count(packages.begin(), packages.end(), layout.openjdk.front()), 2);

    const Argvs broker = CallsOf({"rabbitmqctl"});
    EXPECT_THAT(broker, Contains(Argvs::value_type{"rabbitmqctl", "add_vhost", "zelkvh"}));
    EXPECT_THAT(broker, Contains(Argvs::value_type{"rabbitmqctl", "add_user", "zelk13", kClear}));
    EXPECT_THAT(broker, Contains(Argvs::value_type{"rabbitmqctl", "set_cluster_name", "zelk"}));
    // Asked after the removal, which on the Red Hat family takes /etc/nginx with it.
    EXPECT_EQ(box().ReadFile("/etc/nginx/conf.d/zelk.conf").find("location /amqp") != std::string::npos, layout.amqp);
    EXPECT_THAT(result.out, Not(HasSubstr(kClear)));
    const std::string run_log = RunLog();
    const std::string log_name = RunLogs().at(0);
    EXPECT_THAT(run_log, Not(HasSubstr(kClear)));

    // The info lines of the flow, without those of the services and the
    // migration that the current layout shares.
    Lines flow;
    bool shared = false;
    for (const std::string& line : LogEntries(run_log)) {
        if (line == "INFO   launcher_vk, version 2.0.1-17") shared = true;
        if (line == "INFO Installing the third-party dependencies ...") shared = false;
        if (!shared && line.starts_with("INFO ")) flow.push_back(line);
    }
    ASSERT_GE(flow.size(), 22u);
    EXPECT_EQ(
        Lines(flow.begin(), flow.begin() + 22),
        Joined({{"INFO Upgrading Zelk 1.3.5 to version 3.2.0"},
                kStopped,
                {"INFO Rename " + kSampleHome + " -> " + backup, "INFO Removing Zelk v1.3.5 ...",
                 "INFO   Installing OpenJDK ...", "INFO   OpenJDK installed in N seconds", "INFO Time taken N seconds",
                 "INFO Installing the third-party dependencies ...", "INFO   Installing OpenJDK ...",
                 "INFO   OpenJDK installed in N seconds", "INFO   Installing NGINX ...",
                 "INFO   NGINX installed in N seconds", "INFO   Installing RabbitMQ ...",
                 "INFO Restarting rabbitmq-server.service", "INFO   RabbitMQ installed in N seconds",
                 "INFO Copy " + backup + "/ssl-cert.conf", "INFO   To " + kSnippet}}));
    flow.erase(flow.begin(), flow.begin() + 22);
    Lines closing = layout.started;
    closing.insert(closing.end(), {"INFO Total time taken N seconds", "INFO Copy " + log_name,
                                   "INFO   To /var/log/norvalis/" + log_name});
    EXPECT_EQ(flow, closing);
}

// An old-layout installation whose manifest gives a version that is not
// plain: it shows, and names the backup, as Unknown, and the layout is the
// old one all the same, removed and installed afresh.
TEST_F(UpgradeTest, AnOldLayoutWithAVersionThatIsNotPlainIsUpgradedAsTheOldLayout) {
    Use(kUbuntu);
    Installed13();
    box().WriteFile("/var/www/html/resources/zelk.json", R"({"version": "1.3.5-rc1"})");
    Release("3.2.0");

    RunOutcome result = Run({"upgrade"});
    ASSERT_EQ(result.status, 0) << result.out;
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    EXPECT_THAT(Backups()[0], ::testing::StartsWith(kSampleHome + "-Unknown-"));
    EXPECT_FALSE(box().Exists("/var/www/html"));
    EXPECT_FALSE(box().Exists("/opt/norvalis/repo"));
    EXPECT_THAT(box().ReadFile("/etc/environment"), Not(HasSubstr("NORVALIS_LOCAL_REPOSITORY")));
    EXPECT_NE(box().Run({"id", "-u", "zelk"}).out, "1500\n");
    const Argvs packages = CallsOf({"apt", "apt-get", "dpkg"});
    ASSERT_FALSE(packages.empty());
    EXPECT_EQ(packages.front(),
              (Argvs::value_type{"apt", "autoremove", "--purge", "nginx*", "rabbitmq*", "erlang*", "-y"}));
    // Said before the run log is there.
    EXPECT_THAT(result.out, HasSubstr("Installed version \"1.3.5-rc1\" in /var/www/html/resources/zelk.json is not "
                                      "numbers joined by \".\" or \"-\"; taken as Unknown"));
    EXPECT_THAT(LogEntries(RunLog()), Contains("INFO Removing Zelk vUnknown ..."));
}

// An old-layout upgrade that fails after the old installation was removed:
// here its NGINX package, on the Red Hat family, whose removal takes
// /etc/nginx with the certificate snippet. The commands it prints put the
// backup back; the upgrade run again learns from the record what the
// removal took (the manifest, the user's uid), finds the removal's work
// done and ends well.
TEST_F(UpgradeTest, AnOldLayoutPutBackAfterItsRemovalIsUpgradedToTheEnd) {
    Use(kRedHat);
    Installed13();
    Release("3.2.0");
    box().standins().AddRule({.program = "yum", .contains = "rpms/nginx", .exit = 1, .output = "broken package"});

    RunOutcome failed = Run({"upgrade"});
    ASSERT_EQ(failed.status, 1) << failed.out;
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    const std::string backup = Backups()[0];
    const Lines restore = RestoreLines(backup);
    const Lines tail =
        Joined({{"ERROR broken package", "ERROR NGINX install failed", "ERROR exit status 1"}, KeptInBackup(backup)});
    const Lines log = LogEntries(RunLog());
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(Lines(log.end() - static_cast<std::ptrdiff_t>(tail.size()), log.end()), tail);
    EXPECT_FALSE(box().Exists("/var/www/html"));
    EXPECT_FALSE(box().Exists(kSnippet));
    RemoveRunLogs(box());

    // The commands as given, but for the last, which runs the upgrade.
    std::vector<std::string> commands;
    for (auto line = restore.begin() + 1; line + 1 != restore.end(); ++line) commands.push_back(line->substr(4));
    InSandbox({"sh", "-ec", fmt::format("{}", fmt::join(commands, "\n"))});
    Spit(Host("/run/standin/rules.jsonl"), "");
    MarkCalls();
    RunOutcome again = Run({"upgrade"});
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_FALSE(box().Exists(kRecord));
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    EXPECT_THAT(Backups()[0], ::testing::StartsWith(kSampleHome + "-1.3.5-"));
    EXPECT_EQ(box().ReadFile(Backups()[0] + "/bin/launcher"), "#!/bin/sh\n");
    EXPECT_THAT(box().ReadFile(kSampleHome + "/portal_vk/zelk.json"), HasSubstr("\"version\": \"3.2.0\""));
    EXPECT_EQ(box().ReadFile(kKeys), kKeysText);
    EXPECT_EQ(box().ReadFile(kSnippet), kSnippetText);
    EXPECT_EQ(box().Run({"stat", "-c", "%U", kSampleHome}).out, "zelk\n");
    EXPECT_THAT(CallsOf({"rabbitmqctl"}), Contains(Argvs::value_type{"rabbitmqctl", "add_user", "zelk13", kClear}));
    const Lines again_log = LogEntries(RunLog());
    EXPECT_THAT(again_log, Contains("INFO An earlier upgrade of Zelk did not end; the installation it replaced is back "
                                    "in " +
                                    kSampleHome));
    EXPECT_THAT(again_log, Contains("INFO Upgrading Zelk 1.3.5 to version 3.2.0"));
}

// The new release's tool cannot read the old password (not a cipher text
// here): the run ends after the new release is in place, before any broker
// or NGINX installation.
TEST_P(OldLayoutUpgradeTest, AnUndecryptablePasswordEndsTheRun) {
    UseLayoutHost();
    Installed13("not-hex");
    Release("3.2.0");

    RunOutcome result = Run({"upgrade"});
    EXPECT_EQ(result.status, 1);
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    const Lines log = LogEntries(RunLog());
    const Lines tail =
        Joined({{"ERROR unable to decrypt the RabbitMQ password", "ERROR exit status 1"}, KeptInBackup(Backups()[0])});
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(Lines(log.end() - static_cast<std::ptrdiff_t>(tail.size()), log.end()), tail);
    EXPECT_THAT(CallsOf({"rabbitmqctl"}), IsEmpty());
    EXPECT_EQ(box().ReadFile(kKeys), kKeysText);
}

// A local repository set to the home's parent holds the backup that the
// rename has just made: it is kept, with a warning, and the upgrade ends
// well with the old keys file back in place.
TEST_P(OldLayoutUpgradeTest, ALocalRepositoryHoldingTheBackupIsKept) {
    UseLayoutHost();
    Installed13(StandInCipher(kClear, kKey), "/opt/norvalis");
    Release("3.2.0");

    RunOutcome result = Run({"upgrade"});
    ASSERT_EQ(result.status, 0) << result.out;
    ASSERT_THAT(Backups(), ::testing::SizeIs(1));
    const std::string backup = Backups()[0];
    EXPECT_EQ(box().ReadFile(backup + "/keys"), kKeysText);
    EXPECT_EQ(box().ReadFile(backup + "/bin/launcher"), "#!/bin/sh\n");
    EXPECT_EQ(box().ReadFile(kKeys), kKeysText);
    EXPECT_TRUE(box().Exists("/opt/norvalis/repo/zelk-1.3.rpm"));
    EXPECT_THAT(LogEntries(RunLog()),
                Contains("WARNING Not removing \"/opt/norvalis\": it holds \"" + kSampleHome + "\""));
}

// The package unpacked into the download directory that the old layout
// names its local repository: the removal of the repository keeps it, with
// a warning, and the upgrade goes on from it to its end.
TEST_P(OldLayoutUpgradeTest, APackageInsideTheLocalRepositoryIsKept) {
    UseLayoutHost();
    Installed13(StandInCipher(kClear, kKey), "/opt/dl");
    Release("3.2.0");
    const std::string package = "/opt/dl/zelk-3.2.0";
    box().WriteFile("/opt/dl/zelk-1.3.rpm", "rpm\n");
    fs::rename(Host(kSamplePackageDir), Host(package));

    RunOutcome result = RunInstallerInPackage(box(), {"upgrade"}, {.env = {"ZELK_SKIP_EULA=yes"}}, package);
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(box().Exists(package + "/zelk.yaml"));
    EXPECT_TRUE(box().Exists("/opt/dl/zelk-1.3.rpm"));
    EXPECT_EQ(box().ReadFile(kKeys), kKeysText);
    EXPECT_THAT(result.out, HasSubstr("Not removing \"/opt/dl\": it holds \"" + package + "\""));
}

// The old layout's environment lines that cannot be taken out (a line too
// long to read stands after them) are a warning: they name the same
// directories, so the host is prepared afresh beside them and the upgrade
// ends well.
TEST_F(UpgradeTest, OldLayoutEnvironmentLinesLeftInPlaceAreAWarning) {
    Use(kUbuntu);
    Installed13();
    const std::string environment = box().ReadFile("/etc/environment") + std::string(70000, 'x') + "\n";
    box().WriteFile("/etc/environment", environment);
    Release("3.2.0");

    RunOutcome result = Run({"upgrade"});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_THAT(LogEntries(RunLog()), Contains("WARNING read /etc/environment: line too long"));
    EXPECT_EQ(box().ReadFile("/etc/environment"), environment);
}

const OldLayout kOldLayouts[] = {
    {"RedHat",
     kRedHat,
     {{"yum", "autoremove", "-y", "nginx"}},
     {{"yum", "install", "-y", "java-1.8.0-openjdk-headless"}}},
    {"Ubuntu",
     kUbuntu,
     {{"apt", "autoremove", "--purge", "nginx*", "rabbitmq*", "erlang*", "-y"}},
     {{"apt-get", "install", "-y", "openjdk-8-jdk-headless"}},
     true,
     {"INFO Starting logback_vk.service", "INFO Starting schema_vk.service", "INFO Starting launcher_vk.service",
      "INFO Starting nginx.service"}},
};

INSTANTIATE_TEST_SUITE_P(Hosts, OldLayoutUpgradeTest, ::testing::ValuesIn(kOldLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk::test
