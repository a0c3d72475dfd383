// The real installer's install command from end to end, each case in a
// sandbox of its own: the sample package on both families, what it runs,
// writes and prints, the real NGINX and systemd checks of what it wrote, the
// ways a run ends early, and an install taken off again by remove.
// Stand-ins answer for the package managers, systemctl, the broker's tools
// and the platform's programs; tar, useradd, chown, chmod, cp and openssl
// are real.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "install/nginx_site.h"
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
#include "support/unit_verify.h"
#include "support/whole_run.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Lines = std::vector<std::string>;

struct Host {
    const char* name;
    const char* os;
    Family family;
    const char* packages;  // the shipped packages' tag: el7, el8, or the Ubuntu code name
    const char* osName;    // as the version file records the host
    const char* osVersion;
};

const Host kCentos7{"Centos7", "centos-7", Family::kRedHat, "el7", "CentOS Linux", "7 (Core)"};
const Host kRhel86{"Rhel86", "rhel-8.6", Family::kRedHat, "el8", "Red Hat Enterprise Linux", "8.6 (Ootpa)"};
const Host kUbuntu1804{"Ubuntu1804", "ubuntu-18.04", Family::kUbuntu,
                       "bionic",     "Ubuntu",       "18.04.6 LTS (Bionic Beaver)"};
const Host kDebian10{"Debian10", "debian-10", Family::kUbuntu, "bionic", "Debian GNU/Linux", "10 (buster)"};

void PrintTo(const Host& host, std::ostream* os) { *os << host.name; }

bool RedHat(const Host& host) { return host.family == Family::kRedHat; }

const std::string kAgreement =
    "Do you accept the SOFTWARE LICENSE AGREEMENT available at\n"
    "https://www.norvalis.com/doc/end-user-agreement-english?\n"
    "Enter [Y/n]: ";
const std::string kTelemetryQuestion =
    "\n\nWould you like to help improve the Zelk installation experience by submitting\n"
    "anonymous installation data to Quarvel?  The submitted information will be\n"
    "sent by the Zelk installer to the Quarvel group in the United States. [Y/n]?";

// The driver's own headlines and timing lines of a whole install, in order.
const Lines kHeadlines = {"INFO Installing Norvalis Zelk version 3.2.0",
                          "INFO Installing Zelk using the following parameters:",
                          "INFO Setting up the system ...",
                          "INFO Time taken N seconds",
                          "INFO Installing the third-party dependencies ...",
                          "INFO   Installing OpenJDK ...",
                          "INFO   OpenJDK installed in N seconds",
                          "INFO   Installing NGINX ...",
                          "INFO   NGINX installed in N seconds",
                          "INFO   Installing RabbitMQ ...",
                          "INFO   RabbitMQ installed in N seconds",
                          "INFO Installing Zelk core services ...",
                          "INFO Zelk core services installed in N seconds",
                          "INFO Installing the Zelk services ...",
                          "INFO Zelk services installed in N seconds",
                          "INFO Installing Zelk tools ...",
                          "INFO Zelk tools installed in N seconds",
                          "INFO Total time taken N seconds"};

// The program calls of a whole install of the sample package, in order, as
// "program arguments" with " (in DIR)" for a call outside the package
// directory. The broker password is the one the run made up.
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
        add({"pkill --full /usr/bin/unattended-upgrade", "java -version",
             "apt-get install -y software-properties-common"});
        if (std::string(host.os) == "debian-10") {
            add({"apt-add-repository deb http://archive.debian.org/debian-security stretch/updates main"});
        }
        add({"apt-get update"});
        add({"apt-get install -y gzip zip unzip", "apt-get install -y openjdk-8-jdk-headless",
             "dpkg -i ./pkgs/nginx_1.18.0-1~" + tag + "_amd64.deb",
             "apt-get install -y ./pkgs/erlang-solutions_1.0_all.deb", "apt-get update",
             "apt-get install -y esl-erlang", "apt-get install -y socat logrotate init-system-helpers adduser",
             "apt-get install -y ./pkgs/rabbitmq-server_3.8.3-1_all.deb"});
    }
    const std::string launcher = "launcher_vk -c installer.json (in " + kSampleHome + "/";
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
    if (RedHat(host)) add({"getenforce"});
    for (const char* unit : {"logback_vk.service", "schema_vk.service", "launcher_vk.service", "nginx.service"}) {
        add({fmt::format("systemctl restart {}", unit), fmt::format("systemctl enable {}", unit)});
    }
    if (telemetry) add({"free -m"});
    return calls;
}

class InstallTest : public WholeRunTest {
  protected:
    // A fresh host of the given kind with the sample package, a PATH line
    // in /etc/environment and, unless told otherwise, the Diffie-Hellman
    // parameters already in place.
    void Use(const Host& host, bool dhParams = true) {
        host_ = host;
        WholeRunTest::Use(host.os);
        box().WriteFile("/etc/environment", kEnvironmentPath);
        LayDownSample(box(), host.family, dhParams);
        // Telemetry's memory figures: a sent report shows as a call of free.
        fs::create_symlink("../standin", box().Host("/run/standin/bin/free"));
        box().standins().RecordEnv({"NRVL_HOME"});
    }

    RunOutcome InstallSkippingPrompts() const { return Run({"install"}, {.env = {"ZELK_SKIP_EULA=yes"}}); }

    // The broker password the run passed to rabbitmqctl; "" when none.
    std::string BrokerPassword() const {
        for (const auto& argv : box().standins().Argvs("rabbitmqctl")) {
            if (argv.size() == 3 && argv[0] == "add_user") return argv[2];
        }
        return "";
    }

    // The uid of a user of the sandbox's /etc/passwd; -1 when none.
    long Uid(const std::string& user) const {
        std::smatch m;
        const std::string passwd = box().ReadFile("/etc/passwd");
        if (!std::regex_search(passwd, m, std::regex("(^|\n)" + user + ":[^:]*:([0-9]+):"))) return -1;
        return std::stol(m[2].str());
    }

    std::string DeviceUid() const {
        return nlohmann::json::parse(box().ReadFile("/etc/zelk/zelk-info.json")).value("device_uid", "");
    }

    // What every whole install of the sample package leaves, with the
    // consent it recorded.
    void ExpectInstalled(bool telemetry) const {
        const Sandbox& s = box();
        const std::string password = BrokerPassword();
        EXPECT_THAT(password, ::testing::MatchesRegex("[A-Za-z0-9+/]{16}"));

        // NGINX: the site, the snippets, the stream include, the certificate.
        const std::string key = RedHat(host_) ? ops::kRedHatSelfSignedKey : ops::kUbuntuSelfSignedKey;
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
        EXPECT_EQ(ModeOf(s.Host(key)), 0600u);

        // The three units, filled with the installed directories and owner.
        const std::map<std::string, std::string> exec_start = {
            {"launcher_vk.service", "ExecStart=" + kSampleHome + "/launcher_vk-2.0.1-17/bin/launcher_vk -c " +
                                        kSampleHome + "/launcher_vk-2.0.1-17/etc/startup.json\n"},
            {"schema_vk.service", "ExecStart=" + kSampleHome + "/schema_vk-3.2.0/bin/schema start\n"},
            {"logback_vk.service", "ExecStart=" + kSampleHome + "/logback_vk-1.4.2/bin/logback_vk -c " + kSampleHome +
                                       "/logback_vk-1.4.2/etc/startup.json\n"}};
        for (const auto& [unit, line] : exec_start) {
            const fs::path file = s.dir() / "units" / unit;
            EXPECT_THAT(Slurp(file), HasSubstr("\nUser=zelk\n")) << unit;
            EXPECT_THAT(Slurp(file), HasSubstr("\n" + line)) << unit;
            EXPECT_EQ(ModeOf(file), 0644u) << unit;
        }

        EXPECT_EQ(s.ReadFile("/etc/environment"), kEnvironmentPath + kSampleProductLines);

        // The parameter record: only root reads it, as it holds both passwords.
        const std::string parameters = std::string(kSamplePackageDir) + "/installed.yaml";
        // zelk.yaml's record with the identifier, the password made up and the consent given.
        std::string record(kSampleZelkYaml);
        record = std::regex_replace(record, std::regex("^uid: \"\""), "uid: " + DeviceUid());
        record = std::regex_replace(record, std::regex("password: \"\""), "password: " + password);
        record = std::regex_replace(record, std::regex("telemetry: false"), fmt::format("telemetry: {}", telemetry));
        EXPECT_EQ(s.ReadFile(parameters), record);
        EXPECT_EQ(ModeOf(s.Host(parameters)), 0600u);
        EXPECT_EQ(nlohmann::json::parse(s.ReadFile("/etc/zelk/zelk-info.json")).value("send_telemetry", !telemetry),
                  telemetry);

        EXPECT_EQ(
            nlohmann::json::parse(s.ReadFile(kSampleHome + "/portal_vk/zelk.json")),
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
            EXPECT_EQ(s.ReadFile(kSampleHome + "/tools/" + script),
                      s.ReadFile(std::string(kSamplePackageDir) + "/tools/" + script))
                << script;
        }
        EXPECT_EQ(s.ReadFile(kSampleHome + "/tools/bin/zelk-tool.sh"), "#!/bin/sh\necho zelk-tool\n");

        ExpectOwnedAndClosed();

        // The run log, copied into the log directory at the end.
        std::vector<std::string> logs = RunLogs();
        ASSERT_THAT(logs, ::testing::SizeIs(1));
        EXPECT_THAT(logs[0],
                    ::testing::MatchesRegex(R"(install-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}\.[0-9]{2}\.[0-9]{2}\.log)"));
        EXPECT_EQ(RunLogs(kSampleLog), logs);
        EXPECT_EQ(RunLogText(s, logs[0], kSampleLog), RunLogText(s, logs[0]));
    }

    // Home, data and log belong to the product's user and are closed to
    // others all the way down, while their parents are open to them;
    // /etc/zelk belongs to the user too.
    void ExpectOwnedAndClosed() const {
        const long uid = Uid("zelk");
        ASSERT_GT(uid, 0);
        for (const std::string& dir : {kSampleHome, kSampleData, kSampleLog}) {
            const fs::path top = box().Host(dir);
            EXPECT_EQ(ModeOf(top), 0750u) << dir;
            EXPECT_EQ(ModeOf(top.parent_path()) & 0005u, 0005u) << dir;
            std::vector<std::string> open, foreign;
            for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
                struct stat st {};
                ::lstat(it->path().c_str(), &st);
                const std::string inside = dir + "/" + fs::relative(it->path(), top).string();
                // The run log is copied in after the ownership step.
                if (inside.starts_with(kSampleLog + "/install-")) continue;
                if (!S_ISLNK(st.st_mode) && (st.st_mode & 0005) != 0) open.push_back(inside);
                if (st.st_uid != static_cast<uid_t>(uid) || st.st_gid != static_cast<gid_t>(uid)) {
                    foreign.push_back(inside);
                }
            }
            EXPECT_THAT(open, IsEmpty()) << "readable by others";
            EXPECT_THAT(foreign, IsEmpty()) << "not the product's";
        }
        struct stat st {};
        ASSERT_EQ(::stat(box().Host("/etc/zelk").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, static_cast<uid_t>(uid));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(ModeOf(box().Host("/etc/zelk/keys")), 0400u);
    }

    Host host_ = kUbuntu1804;
};

// --- A whole install on every family, skipping or answering the prompts ---

struct Whole {
    Host host;
    bool answer;  // answer the prompts on standard input instead of ZELK_SKIP_EULA=yes
};

void PrintTo(const Whole& w, std::ostream* os) { *os << w.host.name << (w.answer ? "Answering" : "Skipping"); }

class WholeInstallTest : public InstallTest, public ::testing::WithParamInterface<Whole> {};

TEST_P(WholeInstallTest, InstallsTheSamplePackage) {
    const Whole& w = GetParam();
    Use(w.host);
    // Answering: the agreement accepted, telemetry refused.
    RunOutcome result = w.answer ? Run({"install"}, {.input = "y\nno\n"}) : InstallSkippingPrompts();
    const bool telemetry = !w.answer;

    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Calls(), ExpectedCalls(w.host, BrokerPassword(), telemetry));
    // The environment lines hold for every program from the host's
    // preparation on, OpenJDK's installation the first of them.
    bool prepared = false;
    for (const StandInCall& call : box().standins().Calls()) {
        const std::string package = call.argv.size() > 2 ? call.argv[2] : "";
        prepared = prepared || package.starts_with("java-1.8.0") || package.starts_with("openjdk-8");
        EXPECT_EQ(call.env.at("NRVL_HOME"), prepared ? std::optional<std::string>(kSampleHome) : std::nullopt)
            << call.program;
    }
    EXPECT_TRUE(prepared);
    ExpectInstalled(telemetry);

    // The console: the banner, the dialogue, then every line of the run log.
    const std::string log = RunLog();
    const std::string dialogue = w.answer ? kAgreement + kTelemetryQuestion + "Zelk telemetry disabled\n" : "";
    EXPECT_EQ(StripSpinner(result.out), kSampleBanner + dialogue + log);

    Lines headlines;
    for (const std::string& line : LogEntries(log)) {
        if (line.find("N seconds") != std::string::npos ||
            std::find(kHeadlines.begin(), kHeadlines.end(), line) != kHeadlines.end()) {
            headlines.push_back(line);
        }
    }
    EXPECT_EQ(headlines, kHeadlines);
    // Nothing went wrong on the way.
    for (const std::string& line : LogEntries(log)) {
        EXPECT_FALSE(line.starts_with("WARNING") || line.starts_with("ERROR")) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, WholeInstallTest,
                         ::testing::Values(Whole{kCentos7, false}, Whole{kCentos7, true}, Whole{kRhel86, false},
                                           Whole{kRhel86, true}, Whole{kUbuntu1804, false}, Whole{kUbuntu1804, true},
                                           Whole{kDebian10, false}, Whole{kDebian10, true}),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// The console goes away after five lines (a pager quit, a "head"): the
// install still runs to its end and its run log holds every line, the same
// lines as an install whose console stayed.
TEST_F(InstallTest, AConsoleThatGoesAwayStopsNothing) {
    Use(kUbuntu1804);
    const std::unique_ptr<Sandbox> unpiped = box().Copy();
    RunOutcome normal = RunInstallerInPackage(*unpiped, {"install"}, {.env = {"ZELK_SKIP_EULA=yes"}});
    ASSERT_EQ(normal.status, 0) << normal.out;

    RunOutcome result = RunScriptInPackage(box(), R"(
        { ZELK_SKIP_EULA=yes "$1" install; echo "$?" >/run/status; } | head -n 5 >/run/head
        cat /run/status
    )");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "0\n");
    const std::string head = box().ReadFile("/run/head");
    EXPECT_EQ(head.substr(0, kSampleBanner.size()), kSampleBanner);
    EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 5);
    ExpectInstalled(/*telemetry=*/true);

    // The lines but for the run log's name, which holds the start time.
    const auto entries = [](const std::string& log) {
        Lines lines = LogEntries(log);
        for (std::string& line : lines) line = MaskRunLog(line);
        return lines;
    };
    EXPECT_EQ(entries(RunLog()), entries(OneRunLog(*unpiped)));
}

// --- Real programs check what the install wrote ---

// The one install that makes its own Diffie-Hellman parameters, with the
// real openssl; the real NGINX then loads them with the rest.
TEST_F(InstallTest, RealNginxAndSystemdAcceptWhatTheInstallWrote) {
    Use(kUbuntu1804, /*dhParams=*/false);
    // The site with every part: the portal on port 80 and the broker's
    // management interface.
    RunOutcome result =
        Run({"install", "-http", "-amqp", "-rabbitmq.password=Broker-Pass1"}, {.env = {"ZELK_SKIP_EULA=yes"}});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_THAT(RunLog(), HasSubstr("Creating Diffie-Hellman parameters file: /etc/ssl/certs/dhparam.pem"));
    EXPECT_EQ(box().ReadFile(ops::kNginxSiteFile),
              install::zelkConf(kSampleHome + "/portal_vk", kSampleHome + "/event_schema", true, true));
    EXPECT_EQ(BrokerPassword(), "Broker-Pass1");

    RunOutcome nginx = box().Run(
        {"sh", "-c",
         "mkdir -p /root/nginx /var/lib/nginx && exec /usr/sbin/nginx -t -p /root/nginx/ -c /etc/nginx/nginx.conf"});
    EXPECT_EQ(nginx.status, 0) << nginx.out << nginx.err;
    EXPECT_THAT(nginx.err, HasSubstr("test is successful"));

    for (const char* unit : kUnitNames) {
        UnitVerifyResult verified = VerifyUnit(box(), std::string("/lib/systemd/system/") + unit);
        EXPECT_EQ(verified.status, 0) << unit << ": " << verified.output;
        EXPECT_EQ(verified.output, "") << unit;
    }
}

// --- Runs that end before or instead of an install ---

using Setup = std::function<void(const Sandbox&)>;

// A product of the given version where the sample installs.
Setup Installed(std::string version) {
    return [version](const Sandbox& sandbox) {
        sandbox.WriteFile("/etc/environment", kEnvironmentPath + kSampleProductLines);
        sandbox.WriteFile(kSampleHome + "/portal_vk/zelk.json", R"({"version": ")" + version + "\"}");
    };
}

struct End {
    const char* name;
    Setup setup;
    std::string input;  // answers on standard input; the prompts are never skipped here
    int status;
    std::string out;  // time stamps masked
    bool log;         // a run log file is left in the package directory
    // The input comes a second late through a pipe left non-blocking, as
    // automation or a terminal after another program may hand it over.
    bool late = false;
    std::vector<std::string> args = {};  // after "install"
};

void PrintTo(const End& end, std::ostream* os) { *os << end.name; }

const std::string kHomeTaken = "ERROR[time] Zelk installation directory '/opt/norvalis/zelk' already exists \n";

const End kEnds[] = {
    {"HomeWithoutAProduct", [](const Sandbox& s) { s.WriteFile(kSampleHome + "/left.txt", "left\n"); }, "", 1,
     kSampleBanner + kHomeTaken, true},
    {"SameVersionInstalled", Installed("3.2.0"), "", 0,
     kSampleBanner + SampleFoundBlock("3.2.0") + "Zelk version 3.2.0 is already installed. Nothing to do.\n\n", false},
    {"OtherVersionInstalled", Installed("3.1.0"), "", 0,
     kSampleBanner + SampleFoundBlock("3.1.0") +
         "Use './installer upgrade' to upgrade Zelk v3.1.0 to version 3.2.0.\n\n",
     false},
    // An installation elsewhere is the one found: its own places are shown.
    {"SameVersionInstalledInAnotherHome",
     Installed("3.2.0"),
     "",
     0,
     kSampleBanner + FoundBlock("3.2.0", "root", kSampleHome, kSampleData, kSampleLog) +
         "Zelk version 3.2.0 is already installed. Nothing to do.\n\n",
     false,
     false,
     {"-zelk.home", "/opt/norvalis/zelk2", "-zelk.data", "/data/norvalis2"}},
    {"AgreementRefused", nullptr, " N \n", 1, kSampleBanner + kAgreement + "Zelk installation canceled\n", false},
    {"AgreementRefusedLateOnANonBlockingInput", nullptr, "n", 1,
     kSampleBanner + kAgreement + "Zelk installation canceled\n", false, true},
};

// Runs the installer with answer arriving a second late on a non-blocking
// pipe as its standard input.
const char* const kLateAnswerScript =
    "{ sleep 1; echo \"$2\"; } | python3 -c '\n"
    "import os, sys\n"
    "os.set_blocking(0, False)\n"
    "os.execv(sys.argv[1], sys.argv[1:])' \"$1\" install";

class EndTest : public InstallTest, public ::testing::WithParamInterface<End> {};

// Each ends with its status and output, having run nothing but the host
// check and changed nothing on the host.
TEST_P(EndTest, ChangesNothing) {
    const End& end = GetParam();
    Use(kUbuntu1804);
    if (end.setup) end.setup(box());
    const std::map<std::string, std::string> before = Snapshot(box());

    std::vector<std::string> args = {"install"};
    args.insert(args.end(), end.args.begin(), end.args.end());
    RunOutcome result =
        end.late ? RunScriptInPackage(box(), kLateAnswerScript, {end.input}) : Run(args, {.input = end.input});
    EXPECT_EQ(result.status, end.status);
    EXPECT_EQ(MaskLogTimes(result.out), end.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Calls(), (Lines{"pkill --full /usr/bin/unattended-upgrade", "java -version"}));

    EXPECT_EQ(RunLogs().size(), end.log ? 1u : 0u);
    EXPECT_EQ(ChangedSince(before), Lines{}) << "the host changed";
}

INSTANTIATE_TEST_SUITE_P(Ends, EndTest, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// Two installs started together. The first waits at its agreement prompt
// holding the run lock; the second ends at once, while -v and a command's
// -h still answer. The first is then killed, which lets the lock go: a
// third run gets as far as its prompt and is refused there. The host is as
// it was.
// The start of a script that races an install: the install, its pid in
// $first, waits at its agreement prompt holding the run lock, reading its
// answers from descriptor 3; its console goes to /run/race/first.
const std::string kFirstInstallAtItsPrompt = R"(
        mkdir -p /run/race && cd /run/race || exit 2
        mkfifo answers && exec 3<>answers || exit 2
        cd /root/pkg || exit 2
        "$1" install <&3 >/run/race/first 2>&1 3<&- &
        first=$!
        until grep -q 'Enter \[Y/n\]: ' /run/race/first; do
            kill -0 "$first" 2>/dev/null || exit 3
            sleep 0.1
        done
)";

TEST_F(InstallTest, OneRunAtATime) {
    Use(kUbuntu1804);
    const std::map<std::string, std::string> before = Snapshot(box());
    const std::string script = kFirstInstallAtItsPrompt + R"(
        "$1" install </dev/null >/run/race/second 2>&1 3<&-
        echo "second $?"
        "$1" -v </dev/null >/run/race/version 2>&1 3<&-
        echo "version $?"
        "$1" install -h </dev/null >/dev/null 2>&1 3<&-
        echo "help $?"
        kill -KILL "$first"
        wait "$first"
        echo "first $?"
        echo n | "$1" install >/run/race/third 2>&1 3<&-
        echo "third $?"
    )";
    RunOutcome result = RunScriptInPackage(box(), script);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "second 1\nversion 0\nhelp 2\nfirst 137\nthird 1\n");
    EXPECT_EQ(box().ReadFile("/run/race/first"), kSampleBanner + kAgreement);
    EXPECT_EQ(MaskLogTimes(box().ReadFile("/run/race/second")),
              kSampleBanner + "ERROR[time] Another Zelk installer run is in progress; try again when it has ended \n");
    EXPECT_EQ(box().ReadFile("/run/race/version"), kSampleBanner);
    EXPECT_EQ(box().ReadFile("/run/race/third"), kSampleBanner + kAgreement + "Zelk installation canceled\n");

    // The host checks of each run with a command (-h's too), and nothing after them.
    Lines checks;
    for (int run = 0; run < 4; ++run) {
        checks.insert(checks.end(), {"pkill --full /usr/bin/unattended-upgrade", "java -version"});
    }
    EXPECT_EQ(Calls(), checks);
    EXPECT_THAT(RunLogs(), IsEmpty());
    EXPECT_EQ(Changed(before, Snapshot(box())), Lines{}) << "the host changed";
}

// A remove next to an install. One started while the install holds the lock
// is refused. One started before the install took the lock, and held up
// between its host checks and its lock (its java waits for a word), goes on
// once the install has ended: it reads the installed state under the lock,
// finds the new installation and removes it, rather than acting on a host
// where it found nothing.
TEST_F(InstallTest, ARemoveBesideAnInstallReadsTheInstallationUnderTheLock) {
    Use(kUbuntu1804);
    const std::string script = kFirstInstallAtItsPrompt + R"(
        mkdir /run/race/bin && mkfifo /run/race/resume || exit 2
        printf '#!/bin/sh\ntouch /run/race/paused\nread word </run/race/resume\nexec /run/standin/bin/java "$@"\n' \
            >/run/race/bin/java && chmod 755 /run/race/bin/java || exit 2
        "$1" remove </dev/null >/run/race/refused 2>&1 3<&-
        echo "refused $?"
        PATH=/run/race/bin:$PATH "$1" remove </dev/null >/run/race/remove 2>&1 3<&- &
        remove=$!
        until [ -e /run/race/paused ]; do
            kill -0 "$remove" 2>/dev/null || exit 4
            sleep 0.1
        done
        printf 'y\nn\n' >&3
        wait "$first"
        echo "install $?"
        test -d /opt/norvalis/zelk && echo "installed"
        echo go >/run/race/resume
        wait "$remove"
        echo "remove $?"
    )";
    RunOutcome result = RunScriptInPackage(box(), script);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "refused 1\ninstall 0\ninstalled\nremove 0\n");
    EXPECT_EQ(MaskLogTimes(box().ReadFile("/run/race/refused")),
              kSampleBanner + "ERROR[time] Another Zelk installer run is in progress; try again when it has ended \n");
    const std::string removed = StripSpinner(box().ReadFile("/run/race/remove"));
    EXPECT_THAT(removed, HasSubstr("Found Zelk 3.2.0\n"));
    EXPECT_THAT(removed, Not(HasSubstr("Unable to find installed Zelk")));
    EXPECT_FALSE(box().Exists(kSampleHome));
    EXPECT_EQ(box().ReadFile("/etc/environment"), kEnvironmentPath);
}

// --- Values the host cannot carry: refused before anything changes ---

struct Refusal {
    const char* name;
    std::vector<std::string> args;  // of the install command
    std::string error;              // the one error line's message
    Setup setup = nullptr;          // what the host holds beforehand
};

void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }

// Runs a command inside the sandbox before the case.
Setup Running(std::vector<std::string> argv) {
    return [argv](const Sandbox& sandbox) { InSandbox(sandbox, argv); };
}

const std::string kOthersCanWrite = ", which a user other than root can write";

// What the host holds decides these: where the directories lead and who
// can write on the way. The rules that a value's text alone shows are the
// value checks' unit cases (tests/unit/value_checks_test.cpp), and what
// zelk.yaml's text gives is the configuration's (tests/unit/config_test.cpp).
const Refusal kRefusals[] = {
    {"LinkIntoASystemDirectory",
     {"-zelk.data", "/opt/x/lib"},
     "Invalid value \"/opt/x/lib\" for -zelk.data (resolves to \"/var/lib\"): a system directory",
     Running({"sh", "-c", "mkdir -p /opt && ln -s /var /opt/x"})},
    {"DataDirectoryIsALinkToEtc",
     {},
     "Invalid value \"/data/norvalis\" for -zelk.data (resolves to \"/etc\"): a system directory",
     Running({"sh", "-c", "mkdir /data && ln -s /etc /data/norvalis"})},
    {"LogThroughTmp",
     {"-zelk.log", "/tmp/norvalis/log"},
     "Invalid value \"/tmp/norvalis/log\" for -zelk.log: below /tmp" + kOthersCanWrite},
    {"HomeInADirectoryOfAUser",
     {},
     "Invalid value \"/opt/norvalis/zelk\" for -zelk.home: below /opt/norvalis" + kOthersCanWrite,
     Running({"install", "-d", "-o", "1000", "-g", "1000", "/opt/norvalis"})},
    {"DataInADirectoryOfAGroup",
     {"-zelk.data", "/srv/shared/zelk"},
     "Invalid value \"/srv/shared/zelk\" for -zelk.data: below /srv/shared" + kOthersCanWrite,
     Running({"install", "-d", "-m", "0775", "-g", "1000", "/srv/shared"})},
    // Only the link puts the data inside the home, where a plain remove
    // would delete it.
    {"DataInsideTheHomeThroughALink",
     {"-zelk.data", "/srv/zdata"},
     "Invalid value \"/srv/zdata\" for -zelk.data (resolves to \"/opt/norvalis/zelk/data\"): inside the "
     "installation directory /opt/norvalis/zelk",
     Running({"sh", "-c", "mkdir -p /srv && ln -s /opt/norvalis/zelk/data /srv/zdata"})},
    // Once the data directory is the product user's, so would be the names
    // of the home and the log directory that root acts on later.
    {"HomeAndLogInsideTheData",
     {"-zelk.data", "/srv/zd", "-zelk.home", "/srv/zd/home", "-zelk.log", "/srv/zd/logs"},
     "Invalid value \"/srv/zd/home\" for -zelk.home: inside the data directory /srv/zd"},
    {"LogInsideTheDataThroughALink",
     {"-zelk.log", "/srv/zlog"},
     "Invalid value \"/srv/zlog\" for -zelk.log (resolves to \"/data/norvalis/log\"): inside the data "
     "directory /data/norvalis",
     Running({"sh", "-c", "mkdir -p /srv && ln -s /data/norvalis/log /srv/zlog"})},
    // Only the groups the distributions give their system directories
    // count as root's own.
    {"DataInAGroupWritableOpt",
     {"-zelk.home", "/srv/zelk", "-zelk.data", "/opt/zd"},
     "Invalid value \"/opt/zd\" for -zelk.data: below /opt" + kOthersCanWrite,
     Running({"sh", "-c", "chgrp users /opt && chmod 2775 /opt"})},
    // The install would have to open root's own directories to every user.
    {"HomeInRootsHome",
     {"-zelk.home", "/root/zelk"},
     "Invalid value \"/root/zelk\" for -zelk.home: below /root (mode 0700), which other users may not search, "
     "so the product's services could not reach it"},
    {"LogBelowAClosedDirectory",
     {"-zelk.log", "/etc/ssl/private/zelk/log"},
     "Invalid value \"/etc/ssl/private/zelk/log\" for -zelk.log: below /etc/ssl/private (mode 0710), which other "
     "users may not search, so the product's services could not reach it"},
    {"RootsAccountUnderAnotherName",
     {"-zelk.owner", "toor"},
     "Invalid value \"toor\" for -zelk.owner: an account of uid 0, so the services would run as root",
     Running({"useradd", "-o", "-u", "0", "-g", "0", "-M", "-s", "/bin/sh", "toor"})},
};

class RefusalTest : public InstallTest, public ::testing::WithParamInterface<Refusal> {};

// Each is refused with its message and status 1 once the run log is open,
// before the first prompt: nothing but the host check has run and the host
// is as it was.
TEST_P(RefusalTest, EndsTheRunBeforeAnythingChanges) {
    const Refusal& refusal = GetParam();
    Use(kUbuntu1804);
    if (refusal.setup) refusal.setup(box());
    const std::map<std::string, std::string> before = Snapshot(box());

    std::vector<std::string> args = {"install"};
    args.insert(args.end(), refusal.args.begin(), refusal.args.end());
    RunOutcome result = Run(args, {.input = "y\nn\n"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(MaskLogTimes(result.out), kSampleBanner + "ERROR[time] " + refusal.error + " \n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Calls(), (Lines{"pkill --full /usr/bin/unattended-upgrade", "java -version"}));
    EXPECT_EQ(LogEntries(RunLog()), Lines{"ERROR " + refusal.error});

    EXPECT_EQ(ChangedSince(before), Lines{}) << "the host changed";
}

INSTANTIATE_TEST_SUITE_P(Values, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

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

TEST_F(InstallTest, SelinuxEnforcingOnRedHatEnablesTheServicesWithoutStartingThem) {
    Use(kRhel86);
    box().standins().AddRule({.program = "getenforce", .output = "Enforcing\n"});
    RunOutcome result = InstallSkippingPrompts();
    EXPECT_EQ(result.status, 0) << result.out;

    Lines calls = Calls();
    const auto reload = std::find(calls.begin(), calls.end(), "systemctl daemon-reload");
    ASSERT_NE(reload, calls.end());
    // Success telemetry is still sent: the call of free.
    EXPECT_EQ(Lines(reload, calls.end()),
              (Lines{"systemctl daemon-reload", "getenforce", "systemctl enable logback_vk.service",
                     "systemctl enable schema_vk.service", "systemctl enable launcher_vk.service",
                     "systemctl enable nginx.service", "free -m"}));

    Lines warnings;
    for (const std::string& line : LogEntries(RunLog())) {
        if (line.starts_with("WARNING") || line.starts_with("ERROR")) warnings.push_back(line);
    }
    EXPECT_EQ(warnings,
              (Lines{"WARNING SELinux is enabled. Please refer to the documentation to configure SELinux.",
                     "WARNING Zelk services will not be started because Red Hat SELinux is enabled. Please refer to "
                     "the documentation and start the services."}));
    EXPECT_EQ(LogEntries(RunLog()).back(), "INFO   To " + kSampleLog + "/" + RunLogs()[0]);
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

// --- The services and tools steps' failures ---

// Bytes that are no gzip archive: tar ends with status 2.
constexpr std::string_view kCorruptArchive = "not a gzip archive\n";

// One way the services or tools step fails: what in the package makes it
// fail, the run's log from the step's headline on ("{tar}" stands for the
// entry of tar's output on the corrupt archive), whether failure telemetry
// is attempted (a call of free), and the last stand-in call of the run
// before that.
struct StepFailure {
    const char* name;
    std::function<void(PackageBuilder&)> cause;
    Lines tail;
    bool telemetry;
    std::string lastCall;
    std::string corrupt = {};  // the corrupt archive whose tar output "{tar}" is
    // The package's scripts in the installation's tools directory after the
    // run, when the case looks there.
    std::optional<std::set<std::string>> scripts = std::nullopt;
};

void PrintTo(const StepFailure& f, std::ostream* os) { *os << f.name; }

const std::string kKeysCall = "launcher_vk -c create-keys.json (in " + kSampleHome + "/launcher_vk-2.0.1-17)";
const Lines kCoreHeadline = {"INFO Installing Zelk core services ...", "INFO   portal_vk version 3.2.0",
                             "INFO   event_schema version 3.2.0"};

const StepFailure kStepFailures[] = {
    {"Portal", [](PackageBuilder& p) { fs::remove(p.dir() / "artifacts/event_schema_data-3.2.0.tar.gz"); },
     Joined({kCoreHeadline,
             {"ERROR Zelk Portal service install failed", "ERROR Can not find artifact for event_schema_data"}}),
     true, kKeysCall},
    {"SchemaBrowser", [](PackageBuilder& p) { fs::remove(p.dir() / "artifacts/schema_ubuntu_18-3.2.0.tar.gz"); },
     Joined({kCoreHeadline,
             {"ERROR Ivro Schema service install failed", "ERROR Can not find artifact for schema_ubuntu_18"}}),
     true, kKeysCall},
    {"SystemLogger", [](PackageBuilder& p) { p.File("artifacts/logback_vk-1.4.2.tar.gz", kCorruptArchive); },
     Joined({kCoreHeadline,
             {"INFO   schema_ubuntu_18, version 3.2.0", "INFO   logback_vk, version 1.4.2", "{tar}",
              "ERROR System Logger service install failed", "ERROR exit status 2"}}),
     true, kKeysCall, "artifacts/logback_vk-1.4.2.tar.gz"},
    // The portal's archive brings a directory where the version file goes.
    {"VersionFile",
     [](PackageBuilder& p) {
         p.Artifact("portal_vk-3.2.0.tar.gz", {{"index.html", "<html>portal</html>\n"}, {"zelk.json/x", ""}});
     },
     {"INFO Installing the Zelk services ...", "INFO   syslog_col_vk, version 2.1.0",
      "INFO   azure_log_fwd_vk, version 1.0.4", "ERROR Unable to save the Zelk version file",
      "ERROR open " + kSampleHome + "/portal_vk/zelk.json: is a directory"},
     true,
     "launcher_vk -c installer.json (in " + kSampleHome + "/azure_log_fwd_vk-1.0.4)"},
    // The system logger's archive, unpacked into the installation directory,
    // brings a file named tools.
    {"ToolsDirectory",
     [](PackageBuilder& p) {
         p.Artifact("logback_vk-1.4.2.tar.gz", {{"logback_vk-1.4.2/bin/logback_vk", "#!/bin/sh\nexit 0\n"},
                                                {"logback_vk-1.4.2/etc/startup.json", "{}\n"},
                                                {"tools", "not a directory\n"}});
     },
     {"INFO Installing Zelk tools ...", "ERROR Failed to create tools directory",
      "ERROR mkdir " + kSampleHome + "/tools: not a directory"},
     true,
     "systemctl daemon-reload"},
    {"ToolLookup",
     [](PackageBuilder& p) {
         std::string yaml(kSampleZelkYaml);
         yaml.replace(yaml.find("    - zelk_tools\n"), 0, "    - zelk_tools\n    - zelk_extras\n");
         p.File("zelk.yaml", yaml);
     },
     {"INFO Installing Zelk tools ...", "INFO   zelk_tools, version 3.2.0",
      "ERROR Failed to extract tool file information: zelk_extras", "ERROR Can not find artifact for zelk_extras"},
     true,
     "systemctl daemon-reload"},
    {"ToolArchive",
     [](PackageBuilder& p) { p.File("artifacts/zelk_tools-3.2.0.tar.gz", kCorruptArchive); },
     {"INFO Installing Zelk tools ...", "INFO   zelk_tools, version 3.2.0",
      "ERROR Failed to extract tool: artifacts/zelk_tools-3.2.0.tar.gz", "ERROR exit status 2", "{tar}"},
     false,
     "systemctl daemon-reload",
     "artifacts/zelk_tools-3.2.0.tar.gz"},
    // The scripts before it are copied; the run ends before ownership and
    // the service start.
    {"PostInstallScript",
     [](PackageBuilder& p) { fs::remove(p.dir() / "tools/post-install.sh"); },
     {"INFO Installing Zelk tools ...", "INFO   zelk_tools, version 3.2.0",
      "ERROR Failed to copy the ./tools/post-install.sh file",
      "ERROR open tools/post-install.sh: no such file or directory"},
     false,
     "systemctl daemon-reload",
     {},
     std::set<std::string>{"zelk-info", "zelk-recovery.sh"}},
};

class StepFailureTest : public InstallTest, public ::testing::WithParamInterface<StepFailure> {
  protected:
    // The entries from the last one that equals first on (a program's
    // output logged as one line spans several entries).
    static Lines From(const Lines& entries, const std::string& first) {
        const auto start = std::find(entries.rbegin(), entries.rend(), first);
        return start == entries.rend() ? entries : Lines(std::prev(start.base()), entries.end());
    }
};

// Each failure of the services and tools steps ends the run at once with
// status 1 and its own lines, on the console as in the run log.
TEST_P(StepFailureTest, EndsTheRunWithItsLines) {
    const StepFailure& f = GetParam();
    Use(kUbuntu1804);
    PackageBuilder package(box().Host(kSamplePackageDir));
    f.cause(package);
    Lines expected;
    for (const std::string& line : f.tail) {
        if (line != "{tar}") {
            expected.push_back(line);
            continue;
        }
        // What the same tar prints for this archive, logged as one entry.
        const RunOutcome tar =
            box().Run({"sh", "-c", "tar -zxvf \"$0\" -C /tmp 2>&1", f.corrupt}, {.cwd = kSamplePackageDir});
        ASSERT_EQ(tar.status, 2) << tar.out;
        const Lines entry = LogEntries("ERROR[time] " + tar.out + " \n");
        expected.insert(expected.end(), entry.begin(), entry.end());
    }

    const RunOutcome result = InstallSkippingPrompts();
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(From(LogEntries(RunLog()), f.tail.front()), expected);
    EXPECT_EQ(From(LogEntries(StripSpinner(result.out)), f.tail.front()), expected);

    Lines calls = ExpectedCalls(kUbuntu1804, BrokerPassword(), false);
    const auto last = std::find(calls.begin(), calls.end(), f.lastCall);
    ASSERT_NE(last, calls.end()) << f.lastCall;
    calls.erase(std::next(last), calls.end());
    if (f.telemetry) calls.emplace_back("free -m");
    EXPECT_EQ(Calls(), calls);
    EXPECT_THAT(RunLogs(kSampleLog), IsEmpty());
    if (f.scripts) {
        std::set<std::string> scripts;
        for (const char* script : {"zelk-info", "zelk-recovery.sh", "post-install.sh"}) {
            if (box().Exists(kSampleHome + "/tools/" + script)) scripts.insert(script);
        }
        EXPECT_EQ(scripts, *f.scripts);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, StepFailureTest, ::testing::ValuesIn(kStepFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// --- An install that does not end well, and the runs after it ---

struct Unfinished {
    const char* name;
    std::function<void(const Sandbox&)> cause;
    std::string failure;  // the failed install's last log line
    bool changed;         // the install had changed the host when it failed
};

void PrintTo(const Unfinished& u, std::ostream* os) { *os << u.name; }

const Unfinished kUnfinished[] = {
    {"BrokenToolsArchive",
     [](const Sandbox& s) { PackageBuilder(s.Host(kSamplePackageDir)).File("artifacts/zelk_tools-3.2.0.tar.gz", "x"); },
     "", true},
    {"FailedReload",
     [](const Sandbox& s) { s.standins().AddRule({.program = "systemctl", .contains = "daemon-reload", .exit = 1}); },
     "ERROR exit status 1", true},
    {"MissingEnvironmentFile", [](const Sandbox& s) { fs::remove(s.Host("/etc/environment")); },
     "ERROR Unable to read /etc/environment: open /etc/environment: no such file or directory", false},
    {"OverLongEnvironmentLine",
     [](const Sandbox& s) { s.WriteFile("/etc/environment", kEnvironmentPath + "X=" + std::string(70000, 'x')); },
     "ERROR Unable to read /etc/environment: read /etc/environment: line too long", false},
};

class UnfinishedTest : public InstallTest, public ::testing::WithParamInterface<Unfinished> {};

// An install that fails once the host has changed (the version file
// written, even) leaves it incomplete, and the runs after it say so: install
// and upgrade refuse before any change and say how to start afresh, -v
// tells, and remove takes off what it left, the owner the install made
// included. A /etc/environment that the install could not add its lines to
// is found before anything changes.
TEST_P(UnfinishedTest, TheNextRunsSayItAndRemoveTakesItOff) {
    const Unfinished& u = GetParam();
    Use(kUbuntu1804);
    const std::map<std::string, std::string> before = Snapshot(box());
    u.cause(box());
    RunOutcome failed = InstallSkippingPrompts();
    EXPECT_EQ(failed.status, 1);
    if (!u.failure.empty()) {
        EXPECT_EQ(LogEntries(RunLog()).back(), u.failure);
    }
    RemoveRunLogs(box());
    // The administrator mends the cause.
    box().WriteFile("/run/standin/rules.jsonl", "");
    if (!u.changed) {
        box().WriteFile("/etc/environment", kEnvironmentPath);
        std::map<std::string, std::string> after = Snapshot(box());
        EXPECT_EQ(Changed(before, after), Lines{}) << "the host changed";
        EXPECT_EQ(Run({"-v"}).out, kSampleBanner);
        return;
    }

    const std::string unfinished = "ERROR[time] An earlier install of Zelk 3.2.0 in " + kSampleHome +
                                   " did not finish \nERROR[time] To take off what it left and install afresh:\n"
                                   "    ./installer remove\n    ./installer install \n";
    for (const char* command : {"install", "upgrade"}) {
        RunOutcome refused = Run({command}, {.env = {"ZELK_SKIP_EULA=yes"}});
        EXPECT_EQ(refused.status, 1) << command;
        EXPECT_EQ(MaskLogTimes(refused.out), kSampleBanner + unfinished) << command;
    }
    EXPECT_EQ(Run({"-v"}).out, kSampleBanner + "Found an incomplete Zelk installation in " + kSampleHome +
                                   ", version: 3.2.0: its install did not finish\n");
    RemoveRunLogs(box());

    RunOutcome removed = Run({"remove", "-clean"});
    EXPECT_EQ(removed.status, 0) << removed.out;
    Lines lines;
    for (const std::string& line : LogEntries(RunLog())) {
        if (line.starts_with("WARNING") || line.starts_with("ERROR") || line.starts_with("INFO Successfully")) {
            lines.push_back(line);
        }
    }
    EXPECT_EQ(lines, (Lines{"WARNING An earlier install of Zelk 3.2.0 in " + kSampleHome +
                                " did not finish; removing what it left",
                            "INFO Successfully removed Zelk", "INFO Successfully removed the third-party dependencies",
                            "INFO Successfully removed Zelk user and directories"}));
    for (const std::string& gone : {kSampleHome, kSampleData, kSampleLog, std::string("/var/lib/zelk-installer")}) {
        EXPECT_FALSE(box().Exists(gone)) << gone;
    }
    EXPECT_EQ(Uid("zelk"), -1);
    EXPECT_EQ(box().ReadFile("/etc/environment"), kEnvironmentPath);
}

INSTANTIATE_TEST_SUITE_P(Causes, UnfinishedTest, ::testing::ValuesIn(kUnfinished),
                         [](const auto& info) { return std::string(info.param.name); });

// An install that ended early, as an administrator meets it: the next run
// takes off what the install began and nothing else, and one that ended
// before it made the owner or a product directory holds up no later
// install. Each row runs the installer in turn (prompts skipped), the stand-in
// rules of the first run taken away after it, and checks the last run.
class EarlyEndTest;

struct EarlyEnd {
    const char* name;
    std::function<void(const EarlyEndTest&)> cause;              // before the first run
    std::vector<std::pair<std::vector<std::string>, int>> runs;  // arguments and exit status
    std::function<void(const EarlyEndTest&)> check;              // after the last run
};

class EarlyEndTest : public InstallTest, public ::testing::WithParamInterface<EarlyEnd> {
  public:
    using InstallTest::Uid;
    using WholeRunTest::CallsOf;
    using WholeRunTest::RunLog;
};

void PrintTo(const EarlyEnd& e, std::ostream* os) { *os << e.name; }

const std::vector<std::string> kInstallAsDaemon = {"install", "-zelk.owner", "daemon"};
const std::string kAdminSite = "/etc/nginx/sites-enabled/admin.conf";

void FailFirstAptGet(const EarlyEndTest& t) {
    t.box().standins().AddRule({.program = "apt-get", .contains = "software-properties-common", .exit = 1});
}

// The stand-in for OpenJDK's package sends the installer SIGTERM and ends
// with the signal passed on to it.
void StopInOpenJDK(const EarlyEndTest& t) {
    t.box().WriteFile(kAdminSite, "server { listen 8081; }\n");
    t.box().standins().AddRule({.program = "apt-get", .contains = "openjdk", .run = R"(
        exec 2>/dev/null
        trap 'exit 1' TERM
        kill -TERM "$PPID"
        for i in $(seq 600); do sleep 0.1; done)"});
}

const EarlyEnd kEarlyEnds[] = {
    {"FailedAtTheFirstAptGetThenRemove",
     FailFirstAptGet,
     {{kInstallAsDaemon, 1}, {{"remove"}, 0}},
     [](const EarlyEndTest& t) {
         EXPECT_THAT(t.box().ReadFile("/etc/passwd"), HasSubstr("\ndaemon:x:1:1:"));
         EXPECT_THAT(t.CallsOf({"apt", "apt-get", "dpkg", "systemctl", "userdel"}), IsEmpty());
         EXPECT_THAT(LogEntries(t.RunLog()),
                     ::testing::Contains("WARNING Left as they are, as the install did not reach them: the owner "
                                         "account, the Zelk directories and environment lines, OpenJDK, NGINX, "
                                         "RabbitMQ and Erlang, the Zelk services"));
         EXPECT_FALSE(t.box().Exists("/var/lib/zelk-installer"));
     }},
    {"FailedAtTheFirstAptGetThenInstall",
     FailFirstAptGet,
     {{kInstallAsDaemon, 1}, {kInstallAsDaemon, 0}},
     [](const EarlyEndTest& t) { EXPECT_FALSE(t.box().Exists(ops::kInstallRecordFile)); }},
    {"StoppedInOpenJDKThenRemove",
     StopInOpenJDK,
     {{{"install"}, 143}, {{"remove"}, 0}},
     [](const EarlyEndTest& t) {
         for (const auto& argv : t.CallsOf({"apt", "apt-get", "dpkg", "yum"})) {
             const std::string call = fmt::format("{}", fmt::join(argv, " "));
             for (const char* left : {"nginx", "rabbitmq", "erlang", "socat"}) {
                 EXPECT_THAT(call, Not(HasSubstr(left)));
             }
         }
         EXPECT_THAT(t.CallsOf({"apt-get"}), ::testing::Contains(std::vector<std::string>{"apt-get", "autoremove", "-y",
                                                                                          "openjdk-8-jdk-headless"}));
         EXPECT_THAT(t.CallsOf({"systemctl"}), IsEmpty());
         EXPECT_EQ(t.box().ReadFile(kAdminSite), "server { listen 8081; }\n");
         EXPECT_EQ(t.Uid("zelk"), -1);
         EXPECT_FALSE(t.box().Exists(kSampleHome));
         EXPECT_FALSE(t.box().Exists("/var/lib/zelk-installer"));
     }},
    // A record that names the owner, with no owner record beside it (an
    // earlier release wrote the two in the other order): the account is not
    // known to be the installer's, and stays.
    {"OwnerBegunWithoutAnOwnerRecord",
     [](const EarlyEndTest& t) {
         t.box().WriteFile(ops::kInstallRecordFile,
                           "version=3.2.0\nhome=" + kSampleHome + "\ndata=" + kSampleData + "\nlog=" + kSampleLog +
                               "\nowner=daemon\nbegun=system,owner\n",
                           0600);
     },
     {{{"remove"}, 0}},
     [](const EarlyEndTest& t) {
         EXPECT_THAT(t.box().ReadFile("/etc/passwd"), HasSubstr("\ndaemon:x:1:1:"));
         EXPECT_THAT(LogEntries(t.RunLog()),
                     ::testing::Contains("WARNING The account daemon is kept: nothing records that the installer made "
                                         "it; 'userdel -f daemon' and 'groupdel daemon' would delete it"));
         EXPECT_FALSE(t.box().Exists("/var/lib/zelk-installer"));
     }},
    {"RecordWithoutItsHomeLine",
     [](const EarlyEndTest& t) {
         t.box().WriteFile(ops::kInstallRecordFile, "version=3.2.0\ndata=" + kSampleData + "\nowner=zelk\n", 0600);
     },
     {{{"install"}, 1}, {{"remove"}, 0}, {{"install"}, 0}},
     [](const EarlyEndTest& t) { EXPECT_FALSE(t.box().Exists(ops::kInstallRecordFile)); }},
};

TEST_P(EarlyEndTest, TheNextRunTakesOffWhatTheInstallBeganAndNothingElse) {
    const EarlyEnd& e = GetParam();
    Use(kUbuntu1804);
    e.cause(*this);
    for (std::size_t i = 0; i < e.runs.size(); ++i) {
        const auto& [args, status] = e.runs[i];
        RemoveRunLogs(box());
        MarkCalls();
        RunOutcome result = Run(args, {.env = {"ZELK_SKIP_EULA=yes"}});
        EXPECT_EQ(result.status, status) << fmt::format("{}", fmt::join(args, " ")) << "\n" << result.out;
        if (i == 0) box().WriteFile("/run/standin/rules.jsonl", "");
    }
    e.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Ends, EarlyEndTest, ::testing::ValuesIn(kEarlyEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A signal stops the run in order ---

// SIGTERM sent to the installer alone, as kill or a configuration tool's
// timeout sends it, while it installs NGINX: the program gets the signal
// too, the run says that it waits for it and does so with the lock held,
// starts nothing more and ends with 143 and a line that names the signal
// and the step. The stand-in notes the lock's state a while after the
// signal, long after an installer that did not wait would have ended and
// let the lock go.
TEST_F(InstallTest, TermSignalStopsTheRunAfterItsProgramWithTheLockHeld) {
    Use(kUbuntu1804);
    box().standins().AddRule({.program = "dpkg", .contains = "nginx", .run = R"(
        exec 2>/dev/null  # no shell's "Terminated" for a sleep the stop ends
        trap 'sleep 0.5
              if flock -n /run/zelk-installer.lock true; then echo free; else echo held; fi >/run/stopped
              exit 1' TERM
        kill -TERM "$PPID"
        for i in $(seq 600); do sleep 0.1; done)"});

    const RunOutcome result = InstallSkippingPrompts();
    EXPECT_EQ(result.status, 143) << result.out;
    EXPECT_EQ(box().ReadFile("/run/stopped"), "held\n");
    // Nothing of dpkg's empty output; the stop, on the console as in the
    // run log, its line ended.
    const Lines tail = {"INFO   Installing NGINX ...", "WARNING Stopping on SIGTERM: waiting for dpkg to end",
                        "ERROR Stopped by SIGTERM: Installing NGINX ..."};
    const auto last = [&](Lines entries) {
        const auto more = static_cast<std::ptrdiff_t>(entries.size()) - static_cast<std::ptrdiff_t>(tail.size());
        entries.erase(entries.begin(), entries.begin() + std::max<std::ptrdiff_t>(more, 0));
        return entries;
    };
    EXPECT_EQ(last(LogEntries(RunLog())), tail);
    EXPECT_EQ(last(LogEntries(StripSpinner(result.out))), tail);
    EXPECT_TRUE(result.out.ends_with(" \n")) << result.out;

    // Nothing after the signalling program, not even failure telemetry.
    Lines calls = ExpectedCalls(kUbuntu1804, "", false);
    calls.erase(std::next(std::find(calls.begin(), calls.end(), "dpkg -i ./pkgs/nginx_1.18.0-1~bionic_amd64.deb")),
                calls.end());
    EXPECT_EQ(Calls(), calls);
}

// --- Install, then remove ---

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
