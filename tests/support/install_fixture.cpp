/*
 * Implements what whole-install tests share. ExpectedCalls builds, for each host family, the
 * ordered list of program calls an install should make. Use prepares a sandbox host holding the
 * sample package and links free in, so that a telemetry send shows up as a call. After a run,
 * BrokerPassword, Uid and DeviceUid read back values the run produced from the recorded calls and
 * the sandbox's files. ExpectInstalled compares each file the install leaves against values
 * rebuilt from those, then runs ExpectOwnedAndClosed and the run-log checks.
 */
#include "support/install_fixture.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "install/nginx_site.h"
#include "ops/paths.h"
#include "support/file_mode.h"
#include "support/pattern.h"
#include "support/run_logs.h"
#include "support/sample_host.h"
#include "support/spawn.h"

namespace zelk::test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Lets gtest name a parameterised case's host by its short name instead of dumping the struct's
// bytes.
void PrintTo(const Host& host, std::ostream* os) { *os << host.name; }

Lines ExpectedCalls(const Host& host, const std::string& brokerPassword, bool telemetry) {
    const std::string tag = host.packages;
    Lines calls;
    auto add = [&](std::initializer_list<std::string> more) { calls.insert(calls.end(), more); };
    if (RedHat(host)) {
        add({"java -version", "getenforce", "firewall-cmd --state", "yum install -y gzip zip unzip",
             "yum install -y java-1.8.0-openjdk-headless",
             "yum localinstall -y ./rpms/nginx-1.18.0-1." + tag + ".ngx.x86_64.rpm",
             tag == "el7" ? "yum localinstall -y ./rpms/erlang-22.3.4.7-1.el7.x86_64.rpm"
                          : "yum localinstall -y ./rpms/erlang-22.3.4.10-1.el8.x86_64.rpm",
             "yum install -y logrotate socat",
             "yum localinstall -y ./rpms/rabbitmq-server-3.8.3-1." + tag + ".noarch.rpm"});
    } else {
        // Ubuntu-family hosts begin by ending the unattended-upgrade process, then check Java.
        add({"pkill --full /usr/bin/unattended-upgrade", "java -version",
             "apt-get install -y software-properties-common"});
        // Debian 10 shares the packages tag bionic with Ubuntu 18.04, so the os field, not the
        // tag, decides whether the extra repository line is expected.
        if (std::string(host.os) == "debian-10") {
            add({"apt-add-repository deb http://archive.debian.org/debian-security stretch/updates main"});
        }
        // On this path apt-get update appears twice: here, after the repositories are set, and
        // again after the erlang-solutions package is installed.
        add({"apt-get update"});
        add({"apt-get install -y gzip zip unzip", "apt-get install -y openjdk-8-jdk-headless",
             "dpkg -i ./pkgs/nginx_1.18.0-1~" + tag + "_amd64.deb",
             "apt-get install -y ./pkgs/erlang-solutions_1.0_all.deb", "apt-get update",
             "apt-get install -y esl-erlang", "apt-get install -y socat logrotate init-system-helpers adduser",
             "apt-get install -y ./pkgs/rabbitmq-server_3.8.3-1_all.deb"});
    }
    // Prefix for calls made inside a component directory under the sample home; each use closes it
    // with that directory's name and ')'.
    const std::string launcher = "launcher_vk -c installer.json (in " + kSampleHome + "/";
    // The broker set-up and the component installs are the same for both families. The password is
    // whatever the run made up, read back by BrokerPassword before this list is built.
    add({"rabbitmq-plugins enable rabbitmq_management", "systemctl restart rabbitmq-server.service",
         "rabbitmqctl add_vhost zelk", "rabbitmqctl delete_vhost /", "rabbitmqctl add_user zelk " + brokerPassword,
         "rabbitmqctl set_user_tags zelk administrator", "rabbitmqctl set_permissions -p zelk zelk .* .* .*",
         "rabbitmqctl delete_user guest", "rabbitmqctl set_cluster_name zelk-cluster",
         launcher + "launcher_vk-2.0.1-17)",
         "launcher_vk -c create-keys.json (in " + kSampleHome + "/launcher_vk-2.0.1-17)",
         launcher + "r3_zuvo_vk-1.3.0)",
         "idusers.sh admin Sample-Portal-Pass1 (in " + kSampleHome + "/id_zuvo_vk-1.1.0)",
         launcher + "id_zuvo_vk-1.1.0)", launcher + "syslog_col_vk-2.1.0)", launcher + "azure_log_fwd_vk-1.0.4)",
         "systemctl daemon-reload"});
    // Red Hat hosts query SELinux a second time after the daemon reload, so getenforce appears
    // twice in their list.
    if (RedHat(host)) add({"getenforce"});
    // Each unit gets a restart followed by an enable, in this unit order.
    for (const char* unit : {"logback_vk.service", "schema_vk.service", "launcher_vk.service", "nginx.service"}) {
        add({fmt::format("systemctl restart {}", unit), fmt::format("systemctl enable {}", unit)});
    }
    // A consented telemetry report reads memory through free, so that call ends the list.
    if (telemetry) add({"free -m"});
    return calls;
}

void InstallTest::Use(const Host& host, bool dhParams) {
    host_ = host;
    WholeRunTest::Use(host.os);
    box().WriteFile("/etc/environment", kEnvironmentPath);
    LayDownSample(box(), host.family, dhParams);
    // Telemetry's memory figures: a sent report shows as a call of free.
    fs::create_symlink("../standin", box().Host("/run/standin/bin/free"));
    // Calls record their NRVL_HOME value, so a case can check what the run passed to the programs
    // it called.
    box().standins().RecordEnv({"NRVL_HOME"});
}

// Scans the rabbitmqctl calls in order and returns the third argument of the first three-argument
// add_user call; it gives "" when the run never added a user.
std::string InstallTest::BrokerPassword() const {
    for (const auto& argv : box().standins().Argvs("rabbitmqctl")) {
        if (argv.size() == 3 && argv[0] == "add_user") return argv[2];
    }
    return "";
}

long InstallTest::Uid(const std::string& user) const {
    // The third passwd field is group 2. The leading (^|\n) anchors the name at a line start, so a
    // user such as "xzelk" does not match "zelk".
    const auto m = Pattern("(^|\n)" + user + ":[^:]*:([0-9]+):").Search(box().ReadFile("/etc/passwd"));
    if (!m) return -1;
    return std::stol((*m)[2]);
}

std::string InstallTest::DeviceUid() const {
    // A missing device_uid key gives ""; a file that is not valid JSON makes parse throw.
    return nlohmann::json::parse(box().ReadFile("/etc/zelk/zelk-info.json")).value("device_uid", "");
}

void InstallTest::ExpectInstalled(bool telemetry) const {
    const Sandbox& s = box();
    const std::string password = BrokerPassword();
    // Checks the made-up password's shape: 16 characters from the base64 alphabet. The same value
    // is substituted into the expected record below.
    EXPECT_THAT(password, ::testing::MatchesRegex("[A-Za-z0-9+/]{16}"));

    // NGINX: the site, the snippets, the stream include, the certificate.
    const std::string key = RedHat(host_) ? ops::kRedHatSelfSignedKey : ops::kUbuntuSelfSignedKey;
    // The expected site and snippets come from the install code's own functions and constants, so
    // they follow any change there; only the key path depends on the family.
    EXPECT_EQ(s.ReadFile(ops::kNginxSiteFile),
              install::zelkConf(kSampleHome + "/portal_vk", kSampleHome + "/event_schema", false, false));
    EXPECT_EQ(s.ReadFile(ops::kSslCertSnippet), install::SslCertConf(ops::kSelfSignedCert, key));
    EXPECT_EQ(s.ReadFile(ops::kSslCommonParamsSnippet), install::kSslCommonParams);
    EXPECT_EQ(s.ReadFile(ops::kSslHttpParamsSnippet), install::kSslHttpParams);
    EXPECT_EQ(s.ReadFile(ops::kSslStreamParamsSnippet), install::kSslStreamParams);
    EXPECT_EQ(s.ReadFile(ops::kAmqpSnippet), install::kZelkAmqpConf);
    EXPECT_THAT(s.ReadFile(ops::kNginxMainConf), HasSubstr("\n" + std::string(install::kAmqpInclude) + "\n"));
    EXPECT_FALSE(s.Exists(ops::kNginxDefaultSite));
    EXPECT_TRUE(s.Exists(ops::kSelfSignedCert));
    // The self-signed private key must be readable by its owner only.
    EXPECT_EQ(ModeOf(s.Host(key)), 0600u);

    // The three units, filled with the installed directories and owner.
    const std::map<std::string, std::string> exec_start = {
        {"launcher_vk.service", "ExecStart=" + kSampleHome + "/launcher_vk-2.0.1-17/bin/launcher_vk -c " + kSampleHome +
                                    "/launcher_vk-2.0.1-17/etc/startup.json\n"},
        {"schema_vk.service", "ExecStart=" + kSampleHome + "/schema_vk-3.2.0/bin/schema start\n"},
        {"logback_vk.service", "ExecStart=" + kSampleHome + "/logback_vk-1.4.2/bin/logback_vk -c " + kSampleHome +
                                   "/logback_vk-1.4.2/etc/startup.json\n"}};
    // Each unit file under the sandbox's units directory must run as zelk, start the installed
    // version's program and have mode 0644.
    for (const auto& [unit, line] : exec_start) {
        const fs::path file = s.dir() / "units" / unit;
        EXPECT_THAT(Slurp(file), HasSubstr("\nUser=zelk\n")) << unit;
        EXPECT_THAT(Slurp(file), HasSubstr("\n" + line)) << unit;
        EXPECT_EQ(ModeOf(file), 0644u) << unit;
    }

    // The product's lines must follow the PATH line that Use wrote, not replace it.
    EXPECT_EQ(s.ReadFile("/etc/environment"), kEnvironmentPath + kSampleProductLines);

    // The parameter record: only root reads it, as it holds both passwords.
    const std::string parameters = std::string(kSamplePackageDir) + "/installed.yaml";
    // zelk.yaml's record with the identifier, the password made up and the consent given.
    std::string record(kSampleZelkYaml);
    // The expected record is zelk.yaml with three fields the run fills: uid gets the device id,
    // password the broker password, and telemetry the consent. For example, "telemetry: false"
    // becomes "telemetry: true" when consent was given.
    record = Pattern("^uid: \"\"").Replace(record, "uid: " + DeviceUid());
    record = Pattern("password: \"\"").Replace(record, "password: " + password);
    record = Pattern("telemetry: false").Replace(record, fmt::format("telemetry: {}", telemetry));
    EXPECT_EQ(s.ReadFile(parameters), record);
    EXPECT_EQ(ModeOf(s.Host(parameters)), 0600u);
    // The default !telemetry makes a missing send_telemetry key fail the check whichever way
    // consent went.
    EXPECT_EQ(nlohmann::json::parse(s.ReadFile("/etc/zelk/zelk-info.json")).value("send_telemetry", !telemetry),
              telemetry);

    // Compared as parsed JSON, so key order and spacing do not matter. The schema browser entries
    // are named by family, e.g. schema_centos_7 and schema_centos_8 on Red Hat.
    EXPECT_EQ(nlohmann::json::parse(s.ReadFile(kSampleHome + "/portal_vk/zelk.json")),
              nlohmann::json::parse(fmt::format(R"({{
                  "name": "Norvalis Zelk", "version": "3.2.0",
                  "os_release": {{"name": "{}", "version": "{}"}},
                  "core": {{"archives_vk": "2.0.1", "launcher_vk": "2.0.1-17", "logback_vk": "1.4.2",
                           "logger_vk": "2.0.1", "repo_vk": "2.0.1", "stats_vk": "2.0.1"}},
                  "collectors": {{"syslog_col_vk": "2.1.0"}},
                  "forwarders": {{"azure_log_fwd_vk": "1.0.4"}},
                  "others": {{"event_schema": "3.2.0", "event_schema_data": "3.2.0", "id_zuvo_vk": "1.1.0",
                             "portal_vk": "3.2.0", "r3_zuvo_vk": "1.3.0", "schema_{}": "3.2.0",
                             "schema_{}": "3.2.0", "zelk_tools": "3.2.0"}}}})",
                                                host_.osName, host_.osVersion, RedHat(host_) ? "centos_7" : "ubuntu_16",
                                                RedHat(host_) ? "centos_8" : "ubuntu_18")));

    // The tools and the package's three scripts.
    for (const char* script : {"zelk-info", "zelk-recovery.sh", "post-install.sh"}) {
        // The installed tools must be byte-for-byte copies of the package's.
        EXPECT_EQ(s.ReadFile(kSampleHome + "/tools/" + script),
                  s.ReadFile(std::string(kSamplePackageDir) + "/tools/" + script))
            << script;
    }
    // This content is exactly what BuildSample packs into the zelk_tools archive.
    EXPECT_EQ(s.ReadFile(kSampleHome + "/tools/bin/zelk-tool.sh"), "#!/bin/sh\necho zelk-tool\n");

    ExpectOwnedAndClosed();

    // The run log, copied into the log directory at the end.
    std::vector<std::string> logs = RunLogs();
    // ASSERT stops here unless there is exactly one run log, since the checks below index logs[0].
    ASSERT_THAT(logs, ::testing::SizeIs(1));
    EXPECT_THAT(logs[0],
                ::testing::MatchesRegex(R"(install-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}\.[0-9]{2}\.[0-9]{2}\.log)"));
    // The log must also be listed under the product's log directory, and its copy there must match
    // the original text.
    EXPECT_EQ(RunLogs(kSampleLog), logs);
    EXPECT_EQ(RunLogText(s, logs[0], kSampleLog), RunLogText(s, logs[0]));
}

void InstallTest::ExpectOwnedAndClosed() const {
    const long uid = Uid("zelk");
    // Stops when zelk is missing (-1) or is root (0); the ownership comparisons below would mean
    // nothing then.
    ASSERT_GT(uid, 0);
    for (const std::string& dir : {kSampleHome, kSampleData, kSampleLog}) {
        const fs::path top = box().Host(dir);
        EXPECT_EQ(ModeOf(top), 0750u) << dir;
        // The parent must let others read and enter (o+rx), so a parent at 0755 passes and one at
        // 0750 fails.
        EXPECT_EQ(ModeOf(top.parent_path()) & 0005u, 0005u) << dir;
        std::vector<std::string> open, foreign;
        for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
            struct stat st {};
            ::lstat(it->path().c_str(), &st);
            const std::string inside = dir + "/" + fs::relative(it->path(), top).string();
            // The run log is copied in after the ownership step.
            if (inside.starts_with(kSampleLog + "/install-")) continue;
            if (!S_ISLNK(st.st_mode) && (st.st_mode & 0005) != 0) open.push_back(inside);
            // Both uid and gid are compared with the zelk uid, so the check expects the user's
            // group id to equal its uid.
            if (st.st_uid != static_cast<uid_t>(uid) || st.st_gid != static_cast<gid_t>(uid)) {
                foreign.push_back(inside);
            }
        }
        EXPECT_THAT(open, IsEmpty()) << "readable by others";
        EXPECT_THAT(foreign, IsEmpty()) << "not the product's";
    }
    struct stat st {};
    // /etc/zelk must exist, belong to zelk and be 0700; its keys file must be 0400.
    ASSERT_EQ(::stat(box().Host("/etc/zelk").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(uid));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(ModeOf(box().Host("/etc/zelk/keys")), 0400u);
}

}  // namespace zelk::test
