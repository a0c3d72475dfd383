// The driver's Main, as the real installer runs it in a sandbox: every way a
// run ends before its flow, with its exit status, what goes to standard
// output, standard error and the run log file, and the run log file itself.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/config.h"
#include "driver/switches.h"
#include "driver/usage.h"
#include "ops/unique_fd.h"
#include "support/file_mode.h"
#include "support/installer_run.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/run_logs.h"
#include "support/sandbox.h"
#include "support/spawn.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

// Usage text expected on standard error for no arguments, for -h, and for an undefined switch
// placed before the command.
const std::string kUsage(driver::UsageText());

// A command's switch list with the sample zelk.yaml's values as defaults.
std::string CommandHelp(driver::CommandNumber command) {
    // Help lists each switch with its default, taken here from the sample zelk.yaml that matches
    // the package SetUp builds. The dereference assumes the sample decodes.
    return driver::CommandSwitches(command, *driver::DecodeZELKConfig(std::string(kSampleZelkYaml))).set.Help();
}

// Expected after an undefined switch following install, and for install --help.
const std::string kInstallHelp = CommandHelp(driver::CommandNumber::kInstall);
const std::string kRemoveHelp = CommandHelp(driver::CommandNumber::kRemove);

// The -V listing: tab-led rows, group names padded to ten columns, versions right-aligned. It is
// compared byte for byte.
const std::string kVersions =
    "\tName                      Version\n"
    "Core      \n"
    "\tarchives_vk                 2.0.1\n"
    "\tlauncher_vk              2.0.1-17\n"
    "\tlogback_vk                  1.4.2\n"
    "\tlogger_vk                   2.0.1\n"
    "\trepo_vk                     2.0.1\n"
    "\tstats_vk                    2.0.1\n"
    "Others    \n"
    "\tevent_schema                3.2.0\n"
    "\tevent_schema_data           3.2.0\n"
    "\tid_zuvo_vk                  1.1.0\n"
    "\tportal_vk                   3.2.0\n"
    "\tr3_zuvo_vk                  1.3.0\n"
    "\tschema_ubuntu_16            3.2.0\n"
    "\tschema_ubuntu_18            3.2.0\n"
    "\tzelk_tools                  3.2.0\n"
    "Collectors\n"
    "\tsyslog_col_vk               2.1.0\n"
    "Forwarders\n"
    "\tazure_log_fwd_vk            1.0.4\n"
    "\n"
    "Supported OS: Ubuntu 18.04.6 LTS (Bionic Beaver)\n";

// Where an install that got past its command line stops when the sample's
// home is there without a product.
const std::string kHomeTaken = "ERROR[time] Zelk installation directory '/opt/norvalis/zelk' already exists \n";
// Where an upgrade run ends when no product is found. Several cases also expect it as the run
// log's only text.
const std::string kNothingToUpgrade =
    "INFO [time] Unable to find installed Zelk. You can use \"./installer install\" to install Zelk. \n";
const std::string kUnsupportedUbuntu =
    "ERROR[time] Unsupported Ubuntu version. Zelk Installer supports Ubuntu 16.04 and 18.04 \n";
// Written by hand in Logged's layout. The 43-character message is padded to 44 columns before the
// trailing space, hence two spaces before the line break.
const std::string kBrokerSettingsUnreadable = "ERROR[time] unable to read: /opt/zelk/etc/rabbitmq.json  \n";

using Setup = std::function<void(const Sandbox&)>;

// A product of the current layout, version 3.1.0, in /opt/zelk.
void Installed(const Sandbox& sandbox) {
    // The product's paths as the installer reads them from the environment file, plus the portal
    // manifest whose version -v reports.
    sandbox.WriteFile("/etc/environment", "NRVL_HOME=/opt/zelk\nNRVL_DATA=/data/zelk\nNRVL_LOG=/var/log/zelk\n");
    sandbox.WriteFile("/opt/zelk/portal_vk/zelk.json", R"({"version": "3.1.0"})");
}

// json is captured by value, so the returned Setup stays valid after the argument is gone.
Setup InstalledWithBrokerSettings(std::string json) {
    return [json](const Sandbox& sandbox) {
        Installed(sandbox);
        sandbox.WriteFile("/opt/zelk/etc/rabbitmq.json", json);
    };
}

Setup PackageFile(std::string name, std::string content) {
    // Paths are given inside the sandbox; Host maps them to the host side.
    return [=](const Sandbox& sandbox) { sandbox.WriteFile(std::string(kSamplePackageDir) + "/" + name, content); };
}

Setup WithoutPackageFile(std::string name) {
    // remove_all also clears the name when it is a directory.
    return [=](const Sandbox& sandbox) { fs::remove_all(sandbox.Host(std::string(kSamplePackageDir) + "/" + name)); };
}

// Where a document is read, something that is no regular file: a FIFO
// without a writer, or a link to a device that never ends. Neither is read.
Setup Fifo(std::string inside) {
    return [=](const Sandbox& sandbox) {
        const fs::path host = sandbox.Host(inside);
        // Whatever the sample already put at the name is removed first, since mkfifo fails on an
        // existing name. Parent directories such as /etc/zelk may not exist yet.
        fs::remove(host);
        fs::create_directories(host.parent_path());
        // A fatal failure here returns from this lambda only; gtest still records it against the
        // test.
        ASSERT_EQ(::mkfifo(host.c_str(), 0644), 0) << inside;
    };
}

Setup LinkToDevZero(std::string inside) {
    return [=](const Sandbox& sandbox) {
        fs::remove(sandbox.Host(inside));
        // A read that followed this link would never reach end of file; the cases expect a "not a
        // regular file" error instead.
        fs::create_symlink("/dev/zero", sandbox.Host(inside));
    };
}

// One line of the product's log format, time stamp masked.
std::string Logged(std::string_view level, std::string_view message) {
    // The level is left-aligned in five columns and the message is padded to 44, then one space
    // follows. "ERROR" and "INFO " fill the level column, while "WARNING" overflows it with no gap
    // before "[time]". A message of 44 or more characters keeps only the single trailing space.
    return fmt::format("{:<5}[time] {:<44} \n", level, message);
}

std::string LockReplaced(std::string_view flaw) {
    // The warning a run logs when it replaces what it found at its lock path, with the reason
    // appended.
    return Logged("WARNING", fmt::format("Replacing the run lock file /run/zelk-installer.lock: {}", flaw));
}

// A failed read of the configuration file yields two lines: the general failure, then the reader's
// reason.
const std::string kConfigurationFileNotRegular = Logged("ERROR", "Unable to read configuration file: zelk.yaml") +
                                                 Logged("ERROR", "read zelk.yaml: not a regular file");

const std::string kNoPackageManifest =
    Logged("ERROR", "Unable to read this package's version from zelk.json: open zelk.json: no such file or directory");
// The parser's message for the unclosed manifest object written in the upgrade case. The same text
// appears both in the start-up warning and in the final error.
constexpr const char* kUnparsablePackageManifest = "yaml-cpp: error at line 2, column 1: end of map flow not found";

// Any file under the sample's home makes that directory already exist, so an install that passes
// its checks stops with kHomeTaken.
void HomeTaken(const Sandbox& sandbox) { sandbox.WriteFile("/opt/norvalis/zelk/left.txt", ""); }

Setup Java(std::string version_line) {
    return [=](const Sandbox& sandbox) {
        // The rule makes the java program print version_line on standard error, which is where the
        // installer's version check reads it.
        sandbox.standins().AddRule({.program = "java", .error_output = version_line + "\n"});
    };
}

// Telemetry consent recorded and free a recording stand-in. Every report
// telemetry sends carries free's figures, so a sent report shows as a call
// of free; the run's own network keeps the request itself local.
void TelemetryConsent(const Sandbox& sandbox) {
    // Records consent, so a run that sent telemetry would be free to send it.
    sandbox.WriteFile("/etc/zelk/zelk-info.json",
                      R"({"zelk_uid": "6f1c3b9e", "device_uid": "1ad1e215", "send_telemetry": true})");
    // free becomes a link to the program whose calls the sandbox records, so each sent report
    // appears in Calls("free").
    fs::create_symlink("../standin", sandbox.Host("/run/standin/bin/free"));
}

// None of these runs sends telemetry; with consent the case shows it.
struct End {
    // Also names the test instance, so it may hold only letters, digits and underscores.
    const char* name;
    // Runs on the fresh sandbox before the consent files and the run; rows without one use the
    // sample package as built.
    Setup setup;
    // The installer's arguments after its own name.
    std::vector<std::string> args;
    // Run settings, such as the uid to run as.
    RunOptions options;
    bool consent = false;  // TelemetryConsent and a network of its own
    // Expected exit status: in the rows, 0 for informational switches that succeed, 2 for help and
    // switch errors, and 1 for other failures.
    int status;
    std::string out;       // time stamps masked
    std::string err = "";  // time stamps masked
    std::string log = "";  // the run log file; "" when there must be none
};

// Lets gtest print a case by its name in failure messages instead of dumping its bytes.
void PrintTo(const End& end, std::ostream* os) { *os << end.name; }

// One row per way a run ends. An empty out or err means nothing may be printed on that channel.
const End kEnds[] = {
    {.name = "NoArguments", .status = 0, .out = kSampleBanner, .err = kUsage},
    {.name = "NoConfigurationFile",
     .setup = WithoutPackageFile("zelk.yaml"),
     .status = 1,
     .out = kSampleBanner + "ERROR[time] Missing Zelk configuration file: zelk.yaml   \n"},
    {.name = "NoConfigurationFileWithACommand",
     .setup = WithoutPackageFile("zelk.yaml"),
     .args = {"install"},
     .status = 1,
     .out = kSampleBanner + "ERROR[time] Missing Zelk configuration file: zelk.yaml   \n"},
    {.name = "UnreadableConfigurationFile",
     .setup =
         [](const Sandbox& sandbox) {
             fs::remove(sandbox.Host("/root/pkg/zelk.yaml"));
             // A directory at the configuration file's path, so the file exists but cannot be
             // read.
             fs::create_directory(sandbox.Host("/root/pkg/zelk.yaml"));
         },
     .status = 1,
     .out = kSampleBanner + "ERROR[time] Unable to read configuration file: zelk.yaml \n"
                            "ERROR[time] read zelk.yaml: is a directory               \n"},
    {.name = "ConfigurationFileIsAFifo",
     .setup = Fifo("/root/pkg/zelk.yaml"),
     .args = {"-V"},
     .status = 1,
     .out = kSampleBanner + kConfigurationFileNotRegular},
    {.name = "ConfigurationFileLinksToDevZero",
     .setup = LinkToDevZero("/root/pkg/zelk.yaml"),
     .args = {"-V"},
     .status = 1,
     .out = kSampleBanner + kConfigurationFileNotRegular},
    {.name = "PackageManifestIsAFifo",
     .setup = Fifo("/root/pkg/zelk.json"),
     .args = {"-v"},
     .status = 0,
     .out = Logged("WARNING", "read zelk.json: not a regular file") + Banner("Unknown")},
    {.name = "EnvironmentFileIsAFifo",
     .setup = Fifo("/etc/environment"),
     .args = {"-v"},
     .status = 0,
     .out = Logged("ERROR", "read /etc/environment: not a regular file") + kSampleBanner},
    // Read by the properties reader, which logs its error, and logged again by the host check.
    {.name = "OsReleaseIsAFifo",
     .setup = Fifo("/etc/os-release"),
     .args = {"install"},
     .status = 1,
     .out = kSampleBanner + Logged("ERROR", "read /etc/os-release: not a regular file") +
            Logged("ERROR", "read /etc/os-release: not a regular file") +
            Logged("ERROR", "Unsupported OS. Zelk Installer supports Ubuntu 16.04/18.04, Red Hat 7.4+, and CentOS 7.")},
    {.name = "MalformedConfigurationFile",
     .setup = PackageFile("zelk.yaml", "zelk: [unclosed\n"),
     .args = {"-v"},
     .consent = true,
     .status = 1,
     .out = kSampleBanner + "ERROR[time] Unable to parse configuration file: zelk.yaml \n"
                            "ERROR[time] yaml: line 2, column 1: end of sequence flow not found \n"},
    {.name = "Help", .args = {"-h"}, .status = 2, .out = kSampleBanner, .err = kUsage},
    {.name = "UndefinedSwitchBeforeTheCommand",
     .args = {"-bogus", "install"},
     .status = 2,
     .out = kSampleBanner,
     .err = "flag provided but not defined: -bogus\n" + kUsage},
    {.name = "UndefinedSwitchAfterTheCommand",
     .args = {"install", "-bogus"},
     .status = 2,
     .out = kSampleBanner,
     .err = "flag provided but not defined: -bogus\n" + kInstallHelp},
    {.name = "GlobalSwitchAfterTheCommand",
     .args = {"remove", "-v"},
     .status = 2,
     .out = kSampleBanner,
     .err = "flag provided but not defined: -v\n" + kRemoveHelp},
    {.name = "CommandHelp", .args = {"install", "--help"}, .status = 2, .out = kSampleBanner, .err = kInstallHelp},
    {.name = "VersionWithNothingInstalled", .args = {"-v"}, .status = 0, .out = kSampleBanner},
    {.name = "VersionInstalled",
     .setup = Installed,
     .args = {"-version"},
     .status = 0,
     .out = kSampleBanner + "Found Zelk installed in /opt/zelk, version: 3.1.0\n"},
    {.name = "VersionWithAnUnreadablePackageManifest",
     .setup =
         [](const Sandbox& sandbox) {
             Installed(sandbox);
             // Without the manifest, the banner shows "Unknown" and a warning comes before it, yet
             // -v still succeeds.
             fs::remove(sandbox.Host("/root/pkg/zelk.json"));
         },
     .args = {"-v"},
     .status = 0,
     .out = "WARNING[time] open zelk.json: no such file or directory    \n" + Banner("Unknown")},
    {.name = "VersionWinsOverPing",
     .setup = Installed,
     .args = {"-p", "-v"},
     .status = 0,
     .out = kSampleBanner + "Found Zelk installed in /opt/zelk, version: 3.1.0\n"},
    {.name = "Versions", .args = {"--V"}, .status = 0, .out = kSampleBanner + kVersions},
    {.name = "VersionsWinOverPing",
     .args = {"-p", "-V"},
     .consent = true,
     .status = 0,
     .out = kSampleBanner + kVersions},
    {.name = "UnsupportedHost",
     .setup = [](const Sandbox& sandbox) { sandbox.SetOs("ubuntu-20.04"); },
     .args = {"install"},
     .status = 1,
     .out = kSampleBanner + kUnsupportedUbuntu},
    {.name = "IncompatibleJava",
     .setup = Java("openjdk version \"11.0.20\" 2023-07-18"),
     .args = {"install"},
     .status = 1,
     .out = kSampleBanner + "Found openjdk version \"11.0.20\" 2023-07-18.\n"
                            "This version of Java is incompatible with Zelk. Note, Zelk installs Java 1.8.\n"
                            "Uninstall Java before running the Zelk installer.\n"
                            "\n"},
    {.name = "NotRoot",
     .args = {"install"},
     .options = {.uid = 1000},
     .status = 1,
     .out = kSampleBanner + "ERROR[time] The Zelk Installer must be run as a root user \n"},
    {.name = "InformationalSwitchesComeBeforeTheRootCheck",
     .setup = Installed,
     .args = {"-v"},
     .options = {.uid = 1000},
     .status = 0,
     .out = kSampleBanner + "Found Zelk installed in /opt/zelk, version: 3.1.0\n"},
    {.name = "TheSystemIsCheckedBeforeJava",
     .setup =
         [](const Sandbox& sandbox) {
             // Both the host and the Java checks would fail here. Only the host's message appears,
             // which pins the order of the checks.
             sandbox.SetOs("ubuntu-20.04");
             // Applies the Java setup to this sandbox at once.
             Java("openjdk version \"11.0.20\" 2023-07-18")(sandbox);
         },
     .args = {"install"},
     .status = 1,
     .out = kSampleBanner + kUnsupportedUbuntu},
    {.name = "CommandWordIsExact",
     .args = {"Install"},
     .status = 1,
     .out = kSampleBanner +
            "\"Install\" is not a valid command, please use './installer -h' for valid commands and flags\n"},
    {.name = "CommandWordIsQuoted",
     .args = {"in\tst\"all"},
     .status = 1,
     .out = kSampleBanner +
            "\"in\\tst\\\"all\" is not a valid command, please use './installer -h' for valid commands and flags\n"},
    {.name = "GlobalSwitchSetToFalseIsNoCommand",
     .args = {"-v=false", "install"},
     .status = 1,
     .out = kSampleBanner +
            "\"-v=false\" is not a valid command, please use './installer -h' for valid commands and flags\n"},
    {.name = "InvalidLevelWord",
     .args = {"install", "-verbose", "warning"},
     .status = 1,
     .out = kSampleBanner + "Invalid log level: warning\n"},
    // Only root makes files in /run, so no other user can take the lock
    // first; still, what was put at the lock's path by something other than
    // a run, which another account could hold open, is neither used nor
    // waited on: a new file takes its place, with a warning, and the run
    // goes on past the lock to its own end.
    {.name = "RunLockFileIsAFifo",
     .setup = Fifo("/run/zelk-installer.lock"),
     .args = {"upgrade"},
     .status = 1,
     .out = kSampleBanner + LockReplaced("not a regular file") + kNothingToUpgrade,
     .log = kNothingToUpgrade},
    {.name = "RunLockFileOfAnotherUser",
     .setup =
         [](const Sandbox& sandbox) {
             // An empty lock file with the expected mode, but owned by uid 1000, the owner the
             // warning names.
             sandbox.WriteFile("/run/zelk-installer.lock", "", 0600);
             // chown needs the root privileges the sandbox gives.
             ASSERT_EQ(::chown(sandbox.Host("/run/zelk-installer.lock").c_str(), 1000, 1000), 0);
         },
     .args = {"upgrade"},
     .status = 1,
     .out = kSampleBanner + LockReplaced("owned by uid 1000, not by uid 0") + kNothingToUpgrade,
     .log = kNothingToUpgrade},
    // A user without privileges makes what it can where a lock might be:
    // /run/lock is open to everyone, /run is not. The run goes on past the
    // lock to its own end.
    {.name = "AnotherUserCannotBlockARun",
     .setup =
         [](const Sandbox& sandbox) {
             fs::create_directories(sandbox.Host("/run/lock"));
             // /run/lock is made open to all, with the sticky bit set.
             fs::permissions(sandbox.Host("/run/lock"), fs::perms::all | fs::perms::sticky_bit);
             // Run as uid 1000, the script reports in which of the two places such a user can
             // create a file.
             const std::string script =
                 "touch /run/lock/zelk-installer.lock && echo made; "
                 "touch /run/zelk-installer.lock 2>/dev/null || echo refused";
             RunOutcome made =
                 sandbox.Run({"setpriv", "--reuid=1000", "--regid=1000", "--clear-groups", "sh", "-c", script});
             // Guards the premise: creating a file in /run/lock succeeds and creating one in /run
             // is refused. The case then shows the run neither uses nor waits on the file in
             // /run/lock.
             ASSERT_EQ(made.out, "made\nrefused\n") << made.err;
         },
     .args = {"upgrade"},
     .status = 1,
     .out = kSampleBanner + kNothingToUpgrade,
     .log = kNothingToUpgrade},
    {.name = "BrokerPasswordMissing",
     .args = {"install", "-http", "-amqp"},
     .status = 1,
     .out = kSampleBanner + "The RabbitMQ password is required to enable the RabbitMQ Management UI.\n"
                            "Use -rabbitmq.password to set the RabbitMQ password.\n"},
    {.name = "BrokerPasswordFromTheSwitch",
     .setup = HomeTaken,
     .args = {"install", "-amqp", "-rabbitmq.password=Broker-Pass1"},
     .status = 1,
     .out = kSampleBanner + kHomeTaken,
     .log = kHomeTaken},
    {.name = "ParsingStopsAtTheFirstArgumentThatIsNoSwitch",
     .setup = HomeTaken,
     .args = {"install", "extra", "-amqp"},
     .status = 1,
     .out = kSampleBanner + kHomeTaken,
     .log = kHomeTaken},
    // Without the package's version nothing can be installed: the run ends
    // before the flow, with the reader's reason. The start-up warning stays
    // out of the run log.
    {.name = "InstallWithoutThePackageManifest",
     .setup = WithoutPackageFile("zelk.json"),
     .args = {"install"},
     .status = 1,
     .out = "WARNING[time] open zelk.json: no such file or directory    \n" + Banner("Unknown") + kNoPackageManifest,
     .log = kNoPackageManifest},
    {.name = "UpgradeWithAnUnparsablePackageManifest",
     .setup =
         [](const Sandbox& sandbox) {
             Installed(sandbox);
             // A manifest cut off after its first line, so parsing fails while the product is
             // installed.
             PackageFile("zelk.json", "{\"version\": \"3.2.0\",\n")(sandbox);
         },
     .args = {"upgrade"},
     .status = 1,
     .out = Logged("WARNING", kUnparsablePackageManifest) + Banner("Unknown") +
            Logged("ERROR",
                   std::string("Unable to read this package's version from zelk.json: ") + kUnparsablePackageManifest),
     .log = Logged("ERROR",
                   std::string("Unable to read this package's version from zelk.json: ") + kUnparsablePackageManifest)},
    {.name = "UpgradeWithNothingInstalled",
     .args = {"upgrade"},
     .status = 1,
     .out = kSampleBanner + kNothingToUpgrade,
     .log = kNothingToUpgrade},
    {.name = "LevelErrorKeepsInfoFromConsoleAndFile",
     .args = {"upgrade", "-verbose=error"},
     .status = 1,
     .out = kSampleBanner},
    {.name = "LevelWarnKeepsInfoFromConsoleAndFile",
     .args = {"upgrade", "-verbose", "WARN"},
     .status = 1,
     .out = kSampleBanner},
    {.name = "LevelDebugShowsInfoOnConsoleAndFile",
     .args = {"upgrade", "-verbose", "Debug"},
     .status = 1,
     .out = kSampleBanner + kNothingToUpgrade,
     .log = kNothingToUpgrade},
    {.name = "UpgradeWithoutBrokerSettings",
     .setup = Installed,
     .args = {"upgrade"},
     .consent = true,
     .status = 1,
     .out = kSampleBanner + kBrokerSettingsUnreadable +
            "ERROR[time] open /opt/zelk/etc/rabbitmq.json: no such file or directory \n",
     .log = kBrokerSettingsUnreadable + "ERROR[time] open /opt/zelk/etc/rabbitmq.json: no such file or directory \n"},
    {.name = "UpgradeWithBrokerSettingsThatAreAFifo",
     .setup =
         [](const Sandbox& sandbox) {
             Installed(sandbox);
             // The broker settings are a FIFO with no writer; the run must fail rather than block
             // on reading it.
             Fifo("/opt/zelk/etc/rabbitmq.json")(sandbox);
         },
     .args = {"upgrade"},
     .status = 1,
     .out = kSampleBanner + kBrokerSettingsUnreadable +
            Logged("ERROR", "read /opt/zelk/etc/rabbitmq.json: not a regular file"),
     .log = kBrokerSettingsUnreadable + Logged("ERROR", "read /opt/zelk/etc/rabbitmq.json: not a regular file")},
    {.name = "UpgradeWithIncompleteBrokerSettings",
     .setup = InstalledWithBrokerSettings(R"({"username": "zelk", "password": "Broker-Pass1"})"),
     .args = {"upgrade"},
     .consent = true,
     .status = 1,
     .out = kSampleBanner + kBrokerSettingsUnreadable + "ERROR[time] \"vhost\" is missing                           \n",
     .log = kBrokerSettingsUnreadable + "ERROR[time] \"vhost\" is missing                           \n"},
    {.name = "UpgradeWithABrokerPasswordThatIsNoText",
     .setup = InstalledWithBrokerSettings(R"({"username": "zelk", "password": 7, "vhost": "zelk"})"),
     .args = {"upgrade"},
     .status = 1,
     .out = kSampleBanner + kBrokerSettingsUnreadable + "ERROR[time] \"password\" is not a string but number        \n",
     .log = kBrokerSettingsUnreadable + "ERROR[time] \"password\" is not a string but number        \n"},
    {.name = "UpgradeWithBrokerSettingsReachesItsFlow",
     .setup =
         [](const Sandbox& sandbox) {
             // Complete broker settings let the upgrade reach its flow.
             InstalledWithBrokerSettings(R"({"username": "zelk", "password": "Broker-Pass1", "vhost": "zelk"})")(
                 sandbox);
             // Raises the installed version to 3.2.0, which the run then reports as already
             // installed, ending with status 0 and no run log file.
             sandbox.WriteFile("/opt/zelk/portal_vk/zelk.json", R"({"version": "3.2.0"})");
         },
     .args = {"upgrade"},
     .status = 0,
     .out = kSampleBanner + "Found Zelk 3.2.0\n"
                            "    zelk.owner:     root\n"
                            "    zelk.home:      /opt/zelk\n"
                            "    zelk.data:      /data/zelk\n"
                            "    zelk.log:       /var/log/zelk\n"
                            "\n"
                            "Zelk version 3.2.0 is already installed. Nothing to do.\n\n"},
    {.name = "UnreadableProductInfoFile",
     .setup =
         [](const Sandbox& sandbox) { sandbox.WriteFile("/etc/zelk/zelk-info.json", R"({"send_telemetry": "yes"})"); },
     .args = {"-v"},
     .status = 1,
     .out = "",
     .err = "time=\"time\" level=error msg=\"Failed to load Zelk info file. Error: wrong type for "
            "\\\"send_telemetry\\\": string (want boolean)\"\n"},
    {.name = "ProductInfoFileIsAFifo",
     .setup = Fifo("/etc/zelk/zelk-info.json"),
     .args = {"-v"},
     .status = 1,
     .out = "",
     .err = "time=\"time\" level=error msg=\"Failed to load Zelk info file. Error: read /etc/zelk/zelk-info.json: "
            "not a regular file\"\n"},
};

class DriverTest : public ::testing::Test {
  protected:
    // Every test gets a fresh sandbox, with the sample Ubuntu package built into its package
    // directory before anything else runs.
    void SetUp() override { PackageBuilder(sandbox_.Host(kSamplePackageDir)).Sample(Family::kUbuntu); }

    // A case's rule for java goes before the usual answer; the first rule
    // that fits wins.
    RunOutcome Run(const std::vector<std::string>& args, RunOptions options = {}) const {
        return RunInstallerInPackage(sandbox_, args, std::move(options));
    }

    // Names of the run log files found in the sandbox.
    std::vector<std::string> LogFiles() const { return RunLogs(sandbox_); }

    Sandbox sandbox_;
};

class RunEndTest : public DriverTest, public ::testing::WithParamInterface<End> {};

TEST_P(RunEndTest, StatusAndChannels) {
    const End& end = GetParam();
    // The row's setup runs first, then the consent files, then the installer.
    if (end.setup) end.setup(sandbox_);
    if (end.consent) TelemetryConsent(sandbox_);
    RunOutcome result = Run(end.args, end.options);
    EXPECT_EQ(result.status, end.status);
    EXPECT_EQ(MaskLogTimes(result.out), end.out);
    EXPECT_EQ(MaskLogTimes(result.err), end.err);
    // free counts sent reports; no row may send one, even with consent recorded.
    EXPECT_THAT(sandbox_.standins().Calls("free"), ::testing::IsEmpty()) << "telemetry was sent";

    std::vector<std::string> logs = LogFiles();
    // An empty expected log means no run log file may exist; otherwise there must be exactly one,
    // compared after masking times.
    if (end.log.empty()) {
        EXPECT_THAT(logs, ::testing::IsEmpty());
    } else {
        ASSERT_THAT(logs, ::testing::SizeIs(1));
        EXPECT_EQ(MaskLogTimes(RunLogText(sandbox_, logs[0])), end.log);
    }
}

// Each instance is named by End.name.
INSTANTIATE_TEST_SUITE_P(Ends, RunEndTest, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// The lock file was left readable by others, and another account opened it
// then and holds a shared lock on it, which no change of mode takes back:
// the run puts a new file in its place, saying why, and takes the lock.
TEST_F(DriverTest, ALockFileHeldOpenByAnotherIsReplaced) {
    // A lock file left at mode 0644, readable by others.
    sandbox_.WriteFile("/run/zelk-installer.lock", "", 0644);
    const fs::path lock = sandbox_.Host("/run/zelk-installer.lock");
    // Another account opens the old file. Its descriptor and shared lock outlive any later change
    // of mode on that file.
    ops::UniqueFd other(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    // LOCK_NB makes the test fail at once, instead of waiting, if the lock cannot be taken.
    ASSERT_EQ(::flock(other.get(), LOCK_SH | LOCK_NB), 0);

    RunOutcome result = Run({"upgrade"});
    EXPECT_EQ(result.status, 1);
    // The warning names the mode found and the mode wanted.
    EXPECT_EQ(MaskLogTimes(result.out), kSampleBanner + LockReplaced("mode 0644, not 0600") + kNothingToUpgrade);
    EXPECT_EQ(ModeOf(lock), 0600u);
    struct stat held, now;
    ASSERT_EQ(::fstat(other.get(), &held), 0);
    ASSERT_EQ(::stat(lock.c_str(), &now), 0);
    // Different inodes prove the run made a new file rather than changing the old file's mode; the
    // held descriptor still points at the old inode.
    EXPECT_NE(held.st_ino, now.st_ino) << "a new file";
}

TEST_F(DriverTest, RunLogFileIsNamedForTheCommandAndItsStartUnderTheMask) {
    Installed(sandbox_);
    RunOutcome result;
    {
        // The umask applies only while this run is in scope.
        UmaskScope mask(027);
        result = Run({"upgrade"});
    }
    ASSERT_EQ(result.status, 1);
    std::vector<std::string> logs = LogFiles();
    ASSERT_THAT(logs, ::testing::SizeIs(1));
    // The name is the command, then the start time as year-month-day-hour.minute.second.
    EXPECT_THAT(logs[0],
                ::testing::MatchesRegex(R"(upgrade-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}\.[0-9]{2}\.[0-9]{2}\.log)"));
    const fs::path file = sandbox_.Host(std::string(kSamplePackageDir) + "/" + logs[0]);
    // Umask 027 clears group write and all of the others' bits, so 0666 becomes 0640.
    EXPECT_EQ(ModeOf(file), 0640u);
    // The same lines, time stamps included, as the console's after the banner.
    EXPECT_EQ(kSampleBanner + Slurp(file), result.out);
}

TEST_F(DriverTest, PingIsSentOnlyWhenNoOtherInformationalSwitchIsSet) {
    Installed(sandbox_);
    // Both runs share one sandbox with a product installed and consent recorded.
    TelemetryConsent(sandbox_);
    const struct {
        std::vector<std::string> args;
        std::string out;
        // Expected number of free calls, one per ping sent.
        std::size_t pings;
    } cases[] = {
        {{"-v", "-p"}, kSampleBanner + "Found Zelk installed in /opt/zelk, version: 3.1.0\n", 0},
        {{"-ping"}, kSampleBanner, 1},
    };
    // The zero-ping case runs first, so the counts hold whether or not Calls keeps calls from
    // earlier runs.
    for (const auto& c : cases) {
        RunOutcome result = Run(c.args);
        EXPECT_EQ(result.status, 0) << c.args[0];
        EXPECT_EQ(MaskLogTimes(result.out), c.out) << c.args[0];
        EXPECT_EQ(sandbox_.standins().Calls("free").size(), c.pings) << c.args[0];
    }
}

}  // namespace
}  // namespace zelk::test
