// Every system-program call of an install, an upgrade and a removal fails in
// turn: a good run of each flow records its stand-in calls, then one run per
// call makes only that call fail (exit status 3 and a line of output). Each
// run must end as the table below says: its status, its warning and error
// lines, the failure telemetry (a call of free) or none, no crash and no
// hang, and the administrator's files intact. Each flow is one case; its
// runs start from copies of one prepared sandbox, and a summary line is
// printed at the end.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/file_tree.h"
#include "support/installer_run.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/run_logs.h"
#include "support/sample_host.h"
#include "support/sandbox.h"
#include "support/spawn.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kHome = "/opt/norvalis/zelk";
const std::string kKeys = "/etc/zelk/keys";
const std::string kProductInfo = "/etc/zelk/zelk-info.json";
const std::string kUpgradeRecord = "/var/lib/zelk-installer/upgrade-in-progress";
// The administrator's own lines of /etc/environment, which no run may lose.
const Lines kAdminLines = {"PATH=\"/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin\"", "LANG=C.UTF-8",
                           "# proxy settings go here", "  NRVL_NOTE=indented, not the product's"};
constexpr int kFailStatus = 3;
const std::string kErrorText = "exit status 3";

enum Flow {
    kInstall,
    kInstallRedHat,
    kInstallSelinux,
    kUpgrade,
    kUpgradeRedHat,
    kUpgrade13,
    kRemove,
    kRemoveRedHat,
    kRemove13
};
const char* const kFlowNames[] = {"install",       "install (el7)", "install (SELinux)", "upgrade",     "upgrade (el7)",
                                  "upgrade (1.3)", "remove",        "remove (el7)",      "remove (1.3)"};
// The flows as the names of their cases.
const char* const kFlowIds[] = {"Install",   "InstallEl7", "InstallSelinux", "Upgrade", "UpgradeEl7",
                                "Upgrade13", "Remove",     "RemoveEl7",      "Remove13"};
// The warnings of a good install with SELinux enforcing; dropped from every
// run of that flow before its lines are compared.
const std::vector<std::string> kSelinuxWarnings = {
    "WARNING SELinux is enabled. Please refer to the documentation to configure SELinux.",
    "WARNING Zelk services will not be started because Red Hat SELinux is enabled. Please refer to the documentation "
    "and start the services."};
void PrintTo(Flow flow, std::ostream* os) { *os << kFlowNames[flow]; }
bool RedHat(Flow flow) {
    return flow == kInstallRedHat || flow == kInstallSelinux || flow == kUpgradeRedHat || flow == kRemoveRedHat;
}
bool Upgrade(Flow flow) { return flow == kUpgrade || flow == kUpgradeRedHat || flow == kUpgrade13; }
bool Remove(Flow flow) { return flow == kRemove || flow == kRemoveRedHat || flow == kRemove13; }
// An installation of the old 1.3 layout, laid down by hand.
bool Old13(Flow flow) { return flow == kUpgrade13 || flow == kRemove13; }

// The output of the failing call, as it shows in a log line.
std::string FailOutput(const std::string& program) { return "sweep: " + program + " failed"; }

// How a run in which one call failed must end. `problems` are the run's
// warning and error lines in order, "LEVEL message", where {out} stands for
// the failed program's output and {err} for the runner's error text.
struct End {
    int status = 1;
    Lines problems;
    bool telemetry = true;  // free is called (failure telemetry, or the run's own success event)
};

// One row: the calls of the given flows to `program` whose line ("program
// args (in dir)") holds `contains` (only its nth such call when
// `occurrence` is set), and how a failure of such a call ends. The first
// row that fits decides.
struct Step {
    std::vector<Flow> flows;
    std::string program;
    std::string contains;
    int occurrence = 0;
    End end;
    const char* why;
};

// The run ends through the failure exit: the program's output (logged by
// the operation that ran it), the step's message, the error's text.
End Fails(const std::string& message) { return End{1, {"ERROR {out}", "ERROR " + message, "ERROR {err}"}, true}; }

// Passed over: the run goes on and succeeds, with these lines.
End PassedOver(Lines problems = {}) { return End{0, std::move(problems), true}; }

const std::vector<Flow> kAll = {kInstall,   kInstallRedHat, kInstallSelinux, kUpgrade, kUpgradeRedHat,
                                kUpgrade13, kRemove,        kRemoveRedHat,   kRemove13};
// The flows that install the dependencies afresh: install, and the upgrade of the old layout.
const std::vector<Flow> kFresh = {kInstall, kInstallRedHat, kInstallSelinux, kUpgrade13};
const std::vector<Flow> kInstallsAndUpgrades = {kInstall, kInstallRedHat, kInstallSelinux,
                                                kUpgrade, kUpgradeRedHat, kUpgrade13};
const std::vector<Flow> kUpgrades = {kUpgrade, kUpgradeRedHat, kUpgrade13};
const std::vector<Flow> kCurrentUpgrades = {kUpgrade, kUpgradeRedHat};
const std::vector<Flow> kCurrentRemovals = {kRemove, kRemoveRedHat};
const std::vector<Flow> kOld13 = {kUpgrade13, kRemove13};
const std::vector<Flow> kUpgrade13Only = {kUpgrade13};
const std::vector<Flow> kRemove13Only = {kRemove13};
const std::vector<Flow> kSelinuxOnly = {kInstallSelinux};
const std::string kServicesFailed = "WARNING Failed to remove Zelk, see the log file for details";
const std::string kDepsFailed = "WARNING Failed to remove the third-party dependencies, see the log file for details";

// clang-format off
const std::vector<Step> kSteps = {
    // --- the old layout's broker password, before the start-up's java row ---
    {kUpgrade13Only, "java", "nrvlib", 0, {1, {"ERROR unable to decrypt the RabbitMQ password", "ERROR {err}"}, true}, "the clear text is never logged"},
    // --- start-up, every flow ---
    {kAll, "pkill", "", 0, {1, {"ERROR {out}", "ERROR {err}"}, false}, "host check refuses: not the status of 'no process matched'"},
    {kAll, "java", "", 0, PassedOver(), "no Java found passes the start-up check"},
    {kAll, "free", "", 0, PassedOver({"WARNING Memory usage command 'free -m' failed. Output:'{out}"}), "the event goes without memory figures"},
    // --- install ---
    {kSelinuxOnly, "systemctl", "enable", 0, PassedOver({"ERROR {err}", "ERROR {out}", "ERROR Failed to execute \"systemctl enable {unit}\". Please follow the document to execute command manually for service to start automatically after reboot."}), "SELinux enforcing: units only enabled, a failing enable is logged and passed over"},
    {kAll, "getenforce", "", 0, PassedOver({"ERROR {err}", "ERROR SELinux command failed. Please refer to the documentation to check the SELinux status."}), "SELinux state unknown: taken as disabled"},
    {kFresh, "firewall-cmd", "", 0, PassedOver({"ERROR Firewall command status {out}", "ERROR {err}"}), "firewall state unknown: taken as not running"},
    {kFresh, "apt-get", "apt-get update", 2, Fails("RabbitMQ install failed"), "Erlang repository's package list"},
    {kFresh, "apt-get", "openjdk", 0, Fails("OpenJDK install failed"), "OpenJDK"},
    {kFresh, "apt-get", "erlang", 0, Fails("RabbitMQ install failed"), "Erlang"},
    {kFresh, "apt-get", "socat", 0, Fails("RabbitMQ install failed"), "broker dependencies"},
    {kFresh, "apt-get", "rabbitmq-server", 0, Fails("RabbitMQ install failed"), "broker package"},
    {kFresh, "apt-get", "", 0, Fails("Zelk installation failed"), "base packages"},
    {kFresh, "yum", "java-1.8.0", 0, Fails("OpenJDK install failed"), "OpenJDK"},
    {kFresh, "yum", "nginx", 0, Fails("NGINX install failed"), "NGINX package"},
    {kFresh, "yum", "erlang", 0, Fails("RabbitMQ install failed"), "Erlang"},
    {kFresh, "yum", "socat", 0, Fails("RabbitMQ install failed"), "broker dependencies"},
    {kFresh, "yum", "rabbitmq-server", 0, Fails("RabbitMQ install failed"), "broker package"},
    {kFresh, "yum", "", 0, Fails("Zelk installation failed"), "base packages"},
    {kFresh, "dpkg", "nginx", 0, Fails("NGINX install failed"), "NGINX package"},
    {kFresh, "rabbitmq-plugins", "", 0, Fails("RabbitMQ install failed"), "broker plugin"},
    {kFresh, "systemctl", "restart rabbitmq-server", 0, Fails("RabbitMQ install failed"), "broker restart"},
    {kFresh, "rabbitmqctl", "delete_vhost /", 0, PassedOver({"ERROR {out}"}), "the default virtual host may be gone already"},
    {kFresh, "rabbitmqctl", "", 0, Fails("RabbitMQ install failed"), "broker user, virtual host, cluster"},
    {kFresh, "launcher_vk", "create-keys", 0, Fails("Launcher service install failed"), "keys file"},
    {kFresh, "idusers.sh", "", 0, PassedOver({"ERROR {out}"}), "a failed user script does not stop the identity service"},
    // --- the old layout's removal, on upgrade and removal: logged and passed over ---
    {kOld13, "apt", "autoremove", 0, PassedOver({"WARNING {out}"}), "old layout's packages"},
    {kOld13, "apt", "update", 0, PassedOver({"WARNING {out}", "WARNING {err}"}), "package lists without the old repository"},
    {kRemove13Only, "apt-get", "openjdk", 0, PassedOver({"ERROR {out}", "WARNING {err}"}), "old layout's OpenJDK: no summary"},
    // --- upgrade, up to the rename ---
    {kUpgrades, "systemctl", "stop nginx", 0, Fails("NGINX failed to stop or not loaded"), "unit stop"},
    {kUpgrades, "systemctl", "stop launcher_vk", 0, Fails("Launcher service failed to stop or not loaded"), "unit stop"},
    {kUpgrades, "systemctl", "stop schema_vk", 0, Fails("Ivro Schema service failed to stop or not loaded"), "unit stop"},
    {kUpgrades, "systemctl", "stop logback_vk", 0, Fails("System Logger service failed to stop or not loaded"), "unit stop"},
    {kCurrentUpgrades, "apt", "list", 0, PassedOver(), "version listing fails: nothing found, the shipped package goes in"},
    {kCurrentUpgrades, "yum", "list", 0, PassedOver(), "version listing fails: nothing found, the shipped package goes in"},
    {kCurrentUpgrades, "apt-get", "apt-get install -y ./pkgs/nginx_", 0, Fails("NGINX upgrade failed"), "NGINX package, and no other"},
    {kCurrentUpgrades, "yum", "nginx", 0, Fails("NGINX upgrade failed"), "NGINX package"},
    {kCurrentUpgrades, "apt-get", "openjdk", 0, Fails("OpenJDK install failed"), "OpenJDK update"},
    {kCurrentUpgrades, "yum", "java-1.8.0", 0, Fails("OpenJDK install failed"), "OpenJDK update"},
    {kCurrentUpgrades, "apt-get", "", 0, Fails("RabbitMQ upgrade failed"), "Erlang and broker packages"},
    {kCurrentUpgrades, "yum", "", 0, Fails("RabbitMQ upgrade failed"), "Erlang and broker packages"},
    // --- install and upgrade: launcher, services, start ---
    {kInstallsAndUpgrades, "launcher_vk", "(in /opt/norvalis/zelk/launcher_vk", 0, Fails("Launcher service install failed"), "launcher"},
    {kInstallsAndUpgrades, "launcher_vk", "(in /opt/norvalis/zelk/r3_zuvo_vk", 0, Fails("Zelk R3 service install failed"), "HTTP API service"},
    {kInstallsAndUpgrades, "launcher_vk", "(in /opt/norvalis/zelk/id_zuvo_vk", 0, Fails("Zelk Identity service install failed"), "identity service"},
    {kInstallsAndUpgrades, "launcher_vk", "(in /opt/norvalis/zelk/", 0, Fails("Zelk services install failed"), "launcher-run services"},
    {kInstallsAndUpgrades, "systemctl", "daemon-reload", 0, Fails("Systemd reload services failed"), "systemd reload"},
    {kInstallsAndUpgrades, "systemctl", "logback_vk", 0, Fails("System Logger service failed to start"), "unit restart or enable"},
    {kInstallsAndUpgrades, "systemctl", "schema_vk", 0, Fails("Ivro Schema service failed to start"), "unit restart or enable"},
    {kInstallsAndUpgrades, "systemctl", "launcher_vk", 0, Fails("Launcher service failed to start"), "unit restart or enable"},
    {kInstallsAndUpgrades, "systemctl", "nginx", 0, Fails("NGINX failed to start"), "unit restart or enable"},
    // --- remove: every step's failure is logged and passed over ---
    {kCurrentRemovals, "systemctl", "", 0, PassedOver({"ERROR {out}", "ERROR {err}", kServicesFailed}), "unit stop, disable, systemd reload"},
    {kCurrentRemovals, "apt", "nginx", 0, PassedOver({"WARNING {out}", "ERROR {err}"}), "NGINX removal: no summary of its own"},
    {kCurrentRemovals, "yum", "nginx", 0, PassedOver({"WARNING {out}", "ERROR {err}"}), "NGINX removal: no summary of its own"},
    {kCurrentRemovals, "apt", "rabbitmq", 0, PassedOver({"WARNING {out}", "WARNING {err}", kDepsFailed}), "broker removal step"},
    {kCurrentRemovals, "apt-get", "openjdk", 0, PassedOver({"ERROR {out}", "WARNING {err}", kDepsFailed}), "OpenJDK removal"},
    {kCurrentRemovals, "yum", "java-1.8.0", 0, PassedOver({"ERROR {out}", "WARNING {err}", kDepsFailed}), "OpenJDK removal"},
    {kCurrentRemovals, "apt-get", "", 0, PassedOver({"WARNING {out}", "WARNING {err}", kDepsFailed}), "broker removal step"},
    {kCurrentRemovals, "yum", "", 0, PassedOver({"WARNING {out}", "WARNING {err}", kDepsFailed}), "broker removal step"},
};
// clang-format on

struct Call {
    std::string program;
    int number = 0;
    std::string line;  // "program args", with " (in DIR)" outside the package directory
};

// The row for a failed call, given the calls of its run.
const Step* StepOf(Flow flow, const Call& failed, const std::vector<Call>& calls) {
    for (const Step& step : kSteps) {
        if (std::find(step.flows.begin(), step.flows.end(), flow) == step.flows.end()) continue;
        if (step.program != failed.program || failed.line.find(step.contains) == std::string::npos) continue;
        if (step.occurrence != 0) {
            int nth = 0;
            for (const Call& call : calls) {
                nth += call.program == failed.program && call.number <= failed.number &&
                       call.line.find(step.contains) != std::string::npos;
            }
            if (nth != step.occurrence) continue;
        }
        return &step;
    }
    return nullptr;
}

struct Outcome {
    std::optional<Call> failed;  // none for the good run
    bool asExpected = true;
    std::string report;  // what was not as expected
    std::vector<Call> calls;
};

// The flow's starting state in a sandbox, made once; each run starts from a
// copy of it, so every run sees the same files a fresh host would.
class Start {
  public:
    explicit Start(Flow flow) : flow_(flow), prepared_(RedHat(flow) ? "centos-7" : "ubuntu-18.04") {
        LayDownSample(box(), RedHat(flow) ? Family::kRedHat : Family::kUbuntu);
        std::string environment;
        for (const std::string& line : kAdminLines) environment += line + "\n";
        box().WriteFile("/etc/environment", environment);
        // An earlier removal kept the product info file.
        box().WriteFile(kProductInfo, R"({"zelk_uid": "6f1c3b9e", "device_uid": "1ad1e215", "send_telemetry": true})");
        fs::create_symlink("../standin", box().Host("/run/standin/bin/free"));
        if (Old13(flow)) Installed13();
        if ((Upgrade(flow) || Remove(flow)) && !Old13(flow)) {
            RunOutcome installed = RunInstaller(box(), {"install"});
            if (installed.status != 0) throw std::runtime_error("install before the flow failed: " + installed.out);
            RemoveRunLogs(box());
            // The flow's calls are counted from 1 again.
            fs::remove_all(box().Host("/run/standin/count"));
            fs::create_directory(box().Host("/run/standin/count"));
            Spit(box().Host("/run/standin/calls.jsonl"), "");
            Spit(box().Host("/run/standin/rules.jsonl"), "");
        }
        if (Upgrade(flow)) {
            PackageBuilder(box().Host(kSamplePackageDir))
                .File("zelk.json", R"({"name": "Norvalis Zelk", "version": "3.3.0"})");
            // What an installation in use holds for the migration to carry over.
            for (const char* dir : {"collector", "forwarder", "adapter", "other"}) {
                fs::create_directories(box().Host(kHome + "/repo/" + dir));
            }
            for (const char* etc : {"archives.json", "launcher.json", "repo.json"}) {
                box().WriteFile(kHome + "/etc/" + etc, "{}\n");
            }
            home_ = Contents(box().Host(kHome));
        }
        if (box().Exists(kKeys)) keys_ = box().ReadFile(kKeys);
    }

    // Runs the flow in a copy of the start, the given call failing, and
    // checks how it ended.
    Outcome Run(const std::optional<Call>& fail) const {
        Outcome outcome{fail};
        try {
            const std::unique_ptr<Sandbox> run = box().Copy();
            if (fail) {
                run->standins().AddRule({.program = fail->program,
                                         .call = fail->number,
                                         .exit = kFailStatus,
                                         .output = FailOutput(fail->program) + "\n"});
            }
            const std::vector<std::string> args = Upgrade(flow_)       ? Lines{"upgrade"}
                                                  : flow_ == kRemove13 ? Lines{"remove", "-force"}
                                                  : Remove(flow_)      ? Lines{"remove"}
                                                                       : Lines{"install"};
            const RunOutcome result = RunInstaller(*run, args);
            for (const StandInCall& call : run->standins().Calls()) {
                outcome.calls.push_back({call.program, call.call, CallLine(call)});
            }
            Check(*run, fail, result, outcome);
        } catch (const std::exception& e) {
            outcome.asExpected = false;
            outcome.report += std::string("    ") + e.what() + "\n";
        }
        return outcome;
    }

  private:
    const Sandbox& box() const { return prepared_; }

    // What an installation of the old 1.3 layout leaves on the host.
    void Installed13() const {
        std::string environment = box().ReadFile("/etc/environment");
        environment += "NRVL_HOME=" + kHome + "\nNRVL_DATA=/data/norvalis\nNRVL_LOG=/var/log/norvalis\n" +
                       "NORVALIS_LOCAL_REPOSITORY=/opt/norvalis/repo\n";
        box().WriteFile("/etc/environment", environment);
        box().WriteFile("/var/www/html/resources/zelk.json", R"({"version": "1.3.5"})");
        box().WriteFile("/opt/norvalis/repo/zelk-1.3.deb", "deb\n");
        box().WriteFile(kHome + "/bin/launcher", "#!/bin/sh\n", 0755);
        box().WriteFile(kHome + "/etc/rabbitmq.json", R"({"username": "zelk13", "password": ")" +
                                                          StandInCipher("Old-Broker-Pass1", "6b3f0c9a2d7e41f8") +
                                                          R"(", "vhost": "zelkvh"})");
        box().WriteFile("/data/norvalis/events", "e\n");
        box().WriteFile("/var/log/norvalis/old.log", "l\n");
        box().WriteFile(kKeys, "nrvl_zelk_current_key=zelk_key_0\nzelk_key_0=6b3f0c9a2d7e41f8\n", 0400);
        box().WriteFile("/etc/nginx/snippets/ssl-cert.conf", "ssl_certificate /etc/ssl/certs/old.crt;\n");
        box().WriteFile("/etc/apt/sources.list", "deb file:/opt/norvalis/repo ./ # norvalis\n");
        box().Run({"useradd", "--user-group", "--no-create-home", "--home-dir", kHome, "zelk"});
        box().Run({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/var/www", "www-data"});
        box().Run({"usermod", "-a", "-G", "zelk", "www-data"});
        box().Run({"chown", "-R", "zelk:zelk", kHome});
    }

    RunOutcome RunInstaller(const Sandbox& sandbox, const std::vector<std::string>& args) const {
        if (flow_ == kInstallSelinux) sandbox.standins().AddRule({.program = "getenforce", .output = "Enforcing\n"});
        return RunInstallerInPackage(sandbox, args, {.env = {"ZELK_SKIP_EULA=yes"}});
    }

    // The run's log; "" when it has none.
    static std::string RunLog(const Sandbox& run) {
        const std::vector<std::string> logs = RunLogs(run);
        return logs.empty() ? "" : RunLogText(run, logs[0]);
    }

    void Check(const Sandbox& run, const std::optional<Call>& fail, const RunOutcome& result, Outcome& outcome) const {
        auto wrong = [&](const std::string& what) {
            outcome.asExpected = false;
            outcome.report += "    " + what + "\n";
        };
        End end{0, {}, true};
        if (fail && std::none_of(outcome.calls.begin(), outcome.calls.end(), [&](const Call& call) {
                // Made-up passwords differ from run to run: program and first argument.
                auto head = [](const std::string& line) { return line.substr(0, line.find(' ', line.find(' ') + 1)); };
                return call.program == fail->program && call.number == fail->number &&
                       head(call.line) == head(fail->line);
            })) {
            wrong("the call to fail was not made as in the good run");
        }
        if (fail) {
            const Step* step = StepOf(flow_, *fail, outcome.calls);
            if (step == nullptr) {
                wrong("no row of the table for this call");
            } else {
                end = step->end;
            }
        }
        if (result.status >= 128) wrong(fmt::format("killed by signal {} (hang or crash)", result.status - 128));
        for (const std::string* text : {&result.out, &result.err}) {
            if (text->find("Sanitizer") != std::string::npos || text->find("runtime error:") != std::string::npos) {
                wrong("sanitizer report");
            }
        }
        if (result.status != end.status) wrong(fmt::format("status {}, not {}", result.status, end.status));

        Lines expected;
        for (const std::string& line : end.problems) {
            // The unit a failed systemctl call named.
            const std::string unit = fail ? fail->line.substr(fail->line.rfind(' ') + 1) : "";
            expected.push_back(fmt::format(fmt::runtime(line), fmt::arg("out", fail ? FailOutput(fail->program) : ""),
                                           fmt::arg("err", kErrorText), fmt::arg("unit", unit)));
        }
        std::vector<fs::path> backups;
        if (Upgrade(flow_)) {
            for (const auto& entry : fs::directory_iterator(run.Host("/opt/norvalis"))) {
                if (entry.path().filename().string().starts_with("zelk-")) backups.push_back(entry.path());
            }
        }
        // A failure after the rename names the backup last, and its record
        // stays for the next run; any other end leaves no record.
        const bool renamed = result.status == 1 && backups.size() == 1;
        if (renamed) {
            expected.push_back("ERROR The installation before this upgrade is kept in /opt/norvalis/" +
                               backups[0].filename().string());
            expected.push_back("ERROR To put it back in place and run the upgrade again:");
        }
        if (run.Exists(kUpgradeRecord) != renamed) wrong(renamed ? "no upgrade record" : "an upgrade record left");
        // One that ends before the rename, once it began to stop the
        // services, names those it stopped.
        Lines stopped;
        for (const Call& call : outcome.calls) {
            if (call.line.starts_with("systemctl stop ")) stopped.push_back(call.line.substr(15));
        }
        if (Upgrade(flow_) && result.status == 1 && !renamed && !stopped.empty()) {
            expected.push_back("ERROR The Zelk services that this upgrade stopped are still stopped: " +
                               fmt::format("{}", fmt::join(stopped, ", ")));
            expected.push_back("ERROR To start them again:");
        }
        // A run that ends in the start-up has no run log yet: its lines are on the console.
        const std::string log = RunLog(run);
        Lines problems;
        for (const std::string& entry : LogEntries(log.empty() ? StripSpinner(result.out) : log)) {
            if (entry.starts_with("WARNING ") || entry.starts_with("ERROR ")) problems.push_back(entry);
        }
        if (flow_ == kInstallSelinux) {
            const auto warnings = std::count_if(problems.begin(), problems.end(), [](const std::string& line) {
                return std::find(kSelinuxWarnings.begin(), kSelinuxWarnings.end(), line) != kSelinuxWarnings.end();
            });
            if (!fail && warnings != 2) wrong("the SELinux warnings missing");
            std::erase_if(problems, [](const std::string& line) {
                return std::find(kSelinuxWarnings.begin(), kSelinuxWarnings.end(), line) != kSelinuxWarnings.end();
            });
        }
        if (problems != expected) {
            wrong("warning and error lines:\n      " + fmt::format("{}", fmt::join(problems, "\n      ")) +
                  "\n    expected:\n      " + fmt::format("{}", fmt::join(expected, "\n      ")));
        }
        const bool telemetry = !run.standins().Calls("free").empty();
        if (telemetry != end.telemetry) wrong(telemetry ? "telemetry sent" : "no telemetry");

        // Nothing lost that the run did not mean to change.
        const std::string environment = run.ReadFile("/etc/environment");
        for (const std::string& line : kAdminLines) {
            if (environment.find(line + "\n") == std::string::npos) wrong("/etc/environment lost: " + line);
        }
        if (keys_ && (!run.Exists(kKeys) || run.ReadFile(kKeys) != *keys_)) wrong("keys file changed");
        try {
            const nlohmann::json info = nlohmann::json::parse(run.ReadFile(kProductInfo));
            if (info.value("zelk_uid", "") != "6f1c3b9e" || info.value("device_uid", "") != "1ad1e215") {
                wrong("product info identifiers changed");
            }
        } catch (const std::exception& e) {
            wrong(std::string("product info file: ") + e.what());
        }
        if (Upgrade(flow_)) {
            if (backups.size() > 1) wrong("more than one backup directory");
            if (backups.empty() && Contents(run.Host(kHome)) != home_) wrong("installation changed without a backup");
            if (backups.size() == 1) {
                // The old layout's backup also gets the keys file and the certificate snippet.
                const std::map<std::string, std::string> backup = Contents(backups[0]);
                for (const auto& [name, content] : home_) {
                    auto it = backup.find(name);
                    if (it == backup.end() || it->second != content) wrong("backup directory lost or changed " + name);
                }
            }
        }
        if (!outcome.asExpected) {
            outcome.report += "    status " + std::to_string(result.status) + "; console:\n" + result.out + result.err;
        }
    }

    Flow flow_;
    Sandbox prepared_;
    std::optional<std::string> keys_;
    std::map<std::string, std::string> home_;
};

class FaultSweep : public ::testing::TestWithParam<Flow> {};

// One case per flow, so that ctest runs the flows beside the other tests and
// one flow can be run again on its own.
TEST_P(FaultSweep, EveryFailingCallEndsAsTheTableSays) {
    const Flow flow = GetParam();
    const Start start(flow);
    // The good run first: its calls are the ones swept.
    const Outcome good = start.Run(std::nullopt);
    ASSERT_TRUE(good.asExpected) << kFlowNames[flow] << " good run:\n" << good.report;

    int unexpected = 0;
    for (const Call& call : good.calls) {
        const Outcome outcome = start.Run(call);
        if (outcome.asExpected) continue;
        ++unexpected;
        const Step* step = StepOf(flow, call, outcome.calls);
        ADD_FAILURE() << kFlowNames[flow] << ", failing call " << call.number << " of " << call.program << " ("
                      << call.line << ")" << (step ? std::string(", row: ") + step->why : std::string()) << ":\n"
                      << outcome.report;
    }
    std::cout << fmt::format("{:<20}{:>8}{:>16}{:>20}\n", "flow", "calls", "as expected", "not as expected")
              << fmt::format("{:<20}{:>8}{:>16}{:>20}\n", kFlowNames[flow], good.calls.size(),
                             static_cast<int>(good.calls.size()) - unexpected, unexpected);
}

INSTANTIATE_TEST_SUITE_P(Flows, FaultSweep,
                         ::testing::Values(kInstall, kInstallRedHat, kInstallSelinux, kUpgrade, kUpgradeRedHat,
                                           kUpgrade13, kRemove, kRemoveRedHat, kRemove13),
                         [](const auto& info) { return std::string(kFlowIds[info.param]); });

}  // namespace
}  // namespace zelk::test
