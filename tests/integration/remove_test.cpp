// The real installer's remove command in a sandbox, on an installed product
// laid down as an install leaves it: the home with its version manifest,
// the environment lines, the three unit files, /etc/zelk, the data and log
// directories, the certificate files, the product user and installed.yaml.
// The package managers and systemctl are stand-ins; rm, sed, gpasswd,
// userdel and groupdel are real unless a case puts a stand-in in their place.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/file_tree.h"
#include "support/installer_run.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/run_logs.h"
#include "support/sandbox.h"
#include "support/spawn.h"
#include "support/whole_run.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Argvs = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

// Certificate files an install leaves. RemovalTest expects them kept by a plain remove and gone
// after remove -clean, together with the host's key.
const char* const kCertificate = "/etc/ssl/certs/nrvl-zelk-self-signed.crt";
const char* const kDhParams = "/etc/ssl/certs/dhparam.pem";

// One kind of target host. The OS name selects the sandbox image through WholeRunTest::Use. The
// family selects both the sample package and the package commands a test expects. The key path
// differs between the two families.
struct HostKind {
    const char* os;
    Family family;
    const char* key;  // the certificate's key
};
const HostKind kRedHat{"centos-7", Family::kRedHat, "/etc/pki/tls/private/nrvl-zelk-self-signed.key"};
const HostKind kUbuntu{"ubuntu-18.04", Family::kUbuntu, "/etc/ssl/private/nrvl-zelk-self-signed.key"};

// The services group's run-log entries in order, with durations reduced to N. Each unit is
// stopped, then disabled. The group closes with the success line that FailureTest counts as one of
// its three summaries.
const Lines kServicesRemoved = {"INFO Removing the Launcher service ...",
                                "INFO Stopping launcher_vk.service",
                                "INFO Disabling launcher_vk.service",
                                "INFO Removed the Launcher service in N seconds",
                                "INFO Removing the Schema service ...",
                                "INFO Stopping schema_vk.service",
                                "INFO Disabling schema_vk.service",
                                "INFO Removing the System Logger service ...",
                                "INFO Stopping logback_vk.service",
                                "INFO Disabling logback_vk.service",
                                "INFO Removed the System Logger service in N seconds",
                                "INFO Successfully removed Zelk"};
// The dependency group's entries. The packages go in the same order as their package-manager calls
// are expected.
const Lines kDependenciesRemoved = {"INFO Removing the third-party dependencies...",
                                    "INFO   Removing NGINX ...",
                                    "INFO   Removed NGINX in N seconds",
                                    "INFO   Removing RabbitMQ ...",
                                    "INFO   Removed RabbitMQ in N seconds",
                                    "INFO   Removing OpenJDK ...",
                                    "INFO   Removed OpenJDK in N seconds",
                                    "INFO Successfully removed the third-party dependencies"};
// The last group. The run's final entry is always the total time, which several tests check with
// lines.back().
const Lines kCleanedUp = {"INFO Removing the Zelk user and directories",
                          "INFO Successfully removed Zelk user and directories", "INFO Total time taken N seconds"};

class RemoveTest : public WholeRunTest {
  public:
    // Public, like StandInFor, because the setup functions in the Failure and Unrecorded tables
    // get only a const RemoveTest& and call these from outside the class.
    void Rule(const StandInRule& rule) const { box().standins().AddRule(rule); }

    // A program that runs for real otherwise answers as a stand-in.
    void StandInFor(const std::string& program) const {
        // The link is relative: it names ../standin beside the bin directory, so the same link
        // serves every program. std::filesystem::create_symlink throws if the path already exists,
        // so each program can be linked only once per sandbox.
        fs::create_symlink("../standin", box().Host("/run/standin/bin/" + program));
    }

  protected:
    // Must come first in a test. host_ is set before anything else so that Installed and
    // InstalledOldLayout pick the right key path and family. The sample package for that family is
    // built into the package directory, and installed.yaml is laid beside it with mode 0600. The
    // Consent cases later overwrite or delete that record.
    void Use(const HostKind& host) {
        host_ = host;
        WholeRunTest::Use(host.os);
        PackageBuilder(box().Host(kSamplePackageDir)).Sample(host.family);
        box().WriteFile(std::string(kSamplePackageDir) + "/installed.yaml", kSampleZelkYaml, 0600);
    }

    // Unit files live in the directory bound over /usr/lib/systemd/system.
    fs::path UnitFile(const std::string& unit) const { return box().dir() / "units" / unit; }

    // A real useradd in the sandbox: a system user with a group of the same name, no home created,
    // and a nologin shell. This gives /etc/passwd and /etc/group the "name:" lines that Listed
    // looks for.
    void AddUser(const std::string& name, const std::string& home) const {
        InSandbox({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", home, "--shell",
                   "/usr/sbin/nologin", name});
    }

    // What an install of the current layout leaves, of the given version.
    void Installed(const std::string& version = std::string(kSampleVersion)) const {
        // The home manifest carries the version the installer reports as "Removing Zelk v…".
        // VersionTest rewrites that manifest after this call.
        const Sandbox& s = box();
        // The product lines follow the PATH lines. A successful remove must leave exactly
        // kEnvironmentPath.
        s.WriteFile("/etc/environment", kEnvironmentPath + kSampleProductLines);
        s.WriteFile(kSampleHome + "/portal_vk/zelk.json",
                    R"({"name": "Norvalis Zelk", "version": ")" + version + "\"}\n");
        s.WriteFile(kSampleHome + "/launcher_vk-2.0.1-17/bin/launcher", "#!/bin/sh\n", 0755);
        s.WriteFile(kSampleHome + "/etc/rabbitmq.json", R"({"username": "zelk"})");
        s.WriteFile(kSampleData + "/archives/events-1", "event\n");
        s.WriteFile(kSampleLog + "/launcher.log", "started\n");
        s.WriteFile("/etc/zelk/keys", "key=1\n", 0600);
        s.WriteFile("/etc/zelk/zelk-info.json",
                    R"({"zelk_uid": "6f1c3b9e", "device_uid": "1ad1e215", "send_telemetry": false})");
        s.WriteFile(kCertificate, "certificate\n");
        s.WriteFile(kDhParams, "parameters\n");
        s.WriteFile(host_.key, "key\n", 0600);
        s.WriteFile("/etc/nginx/nginx.conf", "events {}\n");
        s.WriteFile("/etc/nginx/conf.d/zelk.conf", "server {}\n");
        // The broker's config and state are laid down on Red Hat hosts only, and only there does
        // RemovalTest check that they are gone.
        if (host_.family == Family::kRedHat) {
            s.WriteFile("/etc/rabbitmq/rabbitmq.config", "[].\n");
            s.WriteFile("/var/lib/rabbitmq/mnesia/state", "x\n");
        }
        // One "[Unit]" file per name in kUnitNames, written through the host path of the bound
        // units directory.
        for (const char* unit : kUnitNames) Spit(UnitFile(unit), "[Unit]\n");
        AddUser("zelk", kSampleHome);
        AddUser("nginx", "/var/lib/nginx");
        // nginx is made a member of the zelk group, as an install does, so group removal is
        // exercised while the group has a member.
        InSandbox({"usermod", "-a", "-G", "zelk", "nginx"});
        // Ownership matters to the cleanup: the InterruptedInstallLeftTheHomeRoots case chowns the
        // home back to root, and then the owner is not removed.
        InSandbox({"chown", "-R", "zelk:zelk", kSampleHome, kSampleData, kSampleLog});
    }

    // What an install of the old 1.3 layout leaves.
    void InstalledOldLayout() const {
        // The old layout has no unit files and no certificates. It puts web content under
        // /var/www/html and a local package repository, which appears both in /etc/environment and
        // in sources.list, and it uses www-data in place of nginx.
        const Sandbox& s = box();
        s.WriteFile("/etc/environment",
                    kEnvironmentPath + kSampleProductLines + "NORVALIS_LOCAL_REPOSITORY=/opt/norvalis/repo\n");
        s.WriteFile(kSampleHome + "/bin/launcher", "#!/bin/sh\n", 0755);
        s.WriteFile("/var/www/html/resources/zelk.json", R"({"version": "3.2.0"})");
        s.WriteFile("/var/www/html/index.html", "<html></html>\n");
        s.WriteFile("/opt/norvalis/repo/zelk-1.3.rpm", "rpm\n");
        s.WriteFile("/etc/apt/sources.list",
                    "deb http://archive.ubuntu.com/ubuntu bionic main\ndeb [trusted=yes] file:/opt/norvalis/repo ./\n"
                    "deb http://archive.ubuntu.com/ubuntu bionic universe\n");
        s.WriteFile("/etc/nginx/nginx.conf", "events {}\n");
        s.WriteFile("/etc/rabbitmq/rabbitmq.config", "[].\n");
        s.WriteFile("/var/lib/rabbitmq/mnesia/state", "x\n");
        AddUser("zelk", kSampleHome);
        AddUser("www-data", "/var/www");
        InSandbox({"usermod", "-a", "-G", "zelk", "www-data"});
        InSandbox({"chown", "-R", "zelk:zelk", kSampleHome});
        // The old layout's packages, as the package tools would list them.
        Rule({.program = host_.family == Family::kRedHat ? "yum" : "apt",
              .contains = "nginx",
              .output = "Removing nginx-full (1.14.0)\nRemoving rabbitmq-server (3.7.4)\n"});
    }

    // Program and arguments of the stand-in calls after the host check's
    // (java, and pkill on Ubuntu).
    Argvs CallsAfterHostCheck() const {
        // The java and pkill calls are dropped wherever they occur, so the result is just the
        // removal's own calls, in order.
        Argvs argvs = CallsOf();
        std::erase_if(argvs, [](const auto& argv) { return argv[0] == "java" || argv[0] == "pkill"; });
        return argvs;
    }

    // True when some line of the file begins with "name:". The check covers either just after a
    // newline or at the very start of the file. The colon keeps "zelk" from matching a line such
    // as "zelkx:…".
    bool Listed(const std::string& file, const std::string& name) const {
        return box().ReadFile(file).find("\n" + name + ":") != std::string::npos ||
               box().ReadFile(file).starts_with(name + ":");
    }

    // Ubuntu until Use replaces it.
    HostKind host_ = kUbuntu;
};

// One RemovalTest case: its printed name, its host, and whether -clean is passed.
struct Removal {
    const char* name;
    HostKind host;
    bool clean;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const Removal& removal, std::ostream* os) { *os << removal.name; }

class RemovalTest : public RemoveTest, public ::testing::WithParamInterface<Removal> {};

// Covers a full remove on each family, with and without -clean, checking the log, the console,
// every external call and what is left on disk.
TEST_P(RemovalTest, RemovesTheInstallation) {
    const Removal& removal = GetParam();
    Use(removal.host);
    Installed();
    std::vector<std::string> args = {"remove"};
    if (removal.clean) args.push_back("-clean");
    RunOutcome result = Run(args);

    EXPECT_EQ(result.status, 0) << result.out;
    const std::string log = RunLog();
    // The version line first, then the three groups, each in full and in order.
    EXPECT_EQ(LogEntries(log),
              Joined({{"INFO Removing Zelk v3.2.0 ..."}, kServicesRemoved, kDependenciesRemoved, kCleanedUp}));
    // The console shows the found installation, then every line of the run log.
    EXPECT_EQ(StripSpinner(result.out), kSampleBanner + SampleFoundBlock("3.2.0") + log);
    EXPECT_EQ(result.err, "");

    // Stop, then disable for each unit in launcher, schema, logback order, then one daemon-reload
    // after all three.
    const Argvs units = {{"systemctl", "stop", "launcher_vk.service"},
                         {"systemctl", "disable", "launcher_vk.service"},
                         {"systemctl", "stop", "schema_vk.service"},
                         {"systemctl", "disable", "schema_vk.service"},
                         {"systemctl", "stop", "logback_vk.service"},
                         {"systemctl", "disable", "logback_vk.service"},
                         {"systemctl", "daemon-reload"}};
    // Red Hat removes erlang as its own yum call. Ubuntu passes globs to apt and uses apt-get for
    // socat and the JDK.
    const Argvs packages = removal.host.family == Family::kRedHat
                               ? Argvs{{"yum", "autoremove", "-y", "nginx"},
                                       {"yum", "autoremove", "-y", "rabbitmq-server"},
                                       {"yum", "autoremove", "-y", "erlang"},
                                       {"yum", "autoremove", "-y", "java-1.8.0-openjdk-headless"}}
                               : Argvs{{"apt", "autoremove", "--purge", "nginx*", "-y"},
                                       {"apt", "autoremove", "--purge", "rabbitmq*", "erlang*", "esl-erlang*", "-y"},
                                       {"apt-get", "remove", "-y", "socat"},
                                       {"apt-get", "autoremove", "-y", "openjdk-8-jdk-headless"}};
    // Compared as one exact list, so an extra, missing or reordered call fails the case.
    Argvs calls = units;
    calls.insert(calls.end(), packages.begin(), packages.end());
    EXPECT_EQ(CallsAfterHostCheck(), calls);

    for (const char* unit : kUnitNames) EXPECT_FALSE(fs::exists(UnitFile(unit))) << unit;
    EXPECT_EQ(box().ReadFile("/etc/environment"), kEnvironmentPath);
    EXPECT_FALSE(box().Exists(kSampleHome));
    EXPECT_FALSE(box().Exists("/etc/nginx"));
    if (removal.host.family == Family::kRedHat) {
        EXPECT_FALSE(box().Exists("/etc/rabbitmq"));
        EXPECT_FALSE(box().Exists("/var/lib/rabbitmq"));
    }
    // Both the user and its group must be gone, whether or not -clean was given.
    EXPECT_FALSE(Listed("/etc/passwd", "zelk"));
    EXPECT_FALSE(Listed("/etc/group", "zelk"));
    // Kept without -clean, so that a later install finds its data, identifiers and certificate.
    for (const std::string& kept : {kSampleData + "/archives/events-1", kSampleLog + "/launcher.log",
                                    std::string("/etc/zelk/keys"), std::string("/etc/zelk/zelk-info.json"),
                                    std::string(kCertificate), std::string(kDhParams), std::string(removal.host.key)}) {
        // Present exactly when -clean was not given: with "RedHatClean" each of these seven paths
        // must be absent.
        EXPECT_EQ(box().Exists(kept), !removal.clean) << kept;
    }
    // The remove leaves the record byte for byte as Use wrote it.
    EXPECT_EQ(box().ReadFile(std::string(kSamplePackageDir) + "/installed.yaml"), kSampleZelkYaml);
}

// Four instances, the two families each with and without -clean, named by Removal::name.
INSTANTIATE_TEST_SUITE_P(Hosts, RemovalTest,
                         ::testing::Values(Removal{"RedHat", kRedHat, false}, Removal{"RedHatClean", kRedHat, true},
                                           Removal{"Ubuntu", kUbuntu, false}, Removal{"UbuntuClean", kUbuntu, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a remove -clean leaves of what the installation added to the host:
// the parent directories it was put in, the run log beside installed.yaml in
// the package directory, and the backups the user tools keep of the files
// they edit.
TEST_F(RemoveTest, CleanRemovalLeavesOnlyWhatItKeepsOnPurpose) {
    Use(kUbuntu);
    InSandbox({"true"});  // the mount points of the source and build trees
    // Taken after Use and before Installed, so the diff counts whatever the installed product and
    // the remove together leave behind.
    const std::map<std::string, std::string> before = Snapshot(box());
    Installed();
    ASSERT_EQ(Run({"remove", "-clean"}).status, 0);
    // Compared as a multiset, so the result must hold exactly these seven entries: the parent
    // directories, the run log and the four backup files the user tools write.
    EXPECT_EQ(Added(before, Snapshot(box())),
              (std::multiset<std::string>{"/opt/norvalis", "/data", "/root/pkg/remove-*.log", "/etc/passwd-",
                                          "/etc/group-", "/etc/shadow-", "/etc/gshadow-"}));
}

// An archive volume mounted below the data directory keeps its files: rm
// stays on the data directory's own file system, and what it left is named.
TEST_F(RemoveTest, CleanRemovalLeavesAFileSystemMountedBelowTheData) {
    Use(kUbuntu);
    Installed();
    // A tmpfs mounted below the data directory, so its files live on a file system other than the
    // data directory's.
    const std::string volume = kSampleData + "/archive";
    // The script writes "kept" onto the volume, runs remove -clean with the installer as $1, then
    // prints the file with the volume as $2. Its output ends in "kept" only if the file survived.
    RunOutcome result = RunScriptInPackage(box(), "echo kept >\"$2/events\" && \"$1\" remove -clean; cat \"$2/events\"",
                                           {volume}, {.tmpfs = {volume}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, ::testing::EndsWith("\nkept\n"));
    // The sibling archives directory is gone, which shows rm did work through the rest of the data
    // directory.
    EXPECT_FALSE(box().Exists(kSampleData + "/archives"));
    EXPECT_FALSE(box().Exists(kSampleLog));
    EXPECT_FALSE(box().Exists(kSampleHome));

    const Lines lines = LogEntries(RunLog());
    // Four consecutive entries: rm's own message, an empty entry, the exit status, and the
    // installer's note naming the volume.
    const Lines left = {"WARNING rm: skipping '" + volume + "', since it's on a different device", "",
                        "WARNING exit status 1", "WARNING Not removed: " + volume + " is on another file system"};
    EXPECT_NE(std::search(lines.begin(), lines.end(), left.begin(), left.end()), lines.end())
        << ::testing::PrintToString(lines);
    // Leaving the volume counts as a cleanup failure, so the group ends with its failure summary.
    EXPECT_THAT(lines, ::testing::Contains("WARNING Failed to remove Zelk user and directories, see the log file for "
                                           "details"));
}

// A second remove -clean after a successful one: nothing is found, yet every step runs again and
// all three groups still succeed.
TEST_F(RemoveTest, SecondRemoveFindsNothingAndRepeatsEveryStep) {
    Use(kUbuntu);
    Installed();
    ASSERT_EQ(Run({"remove", "-clean"}).status, 0);
    // The first run's logs are renamed with ".first", so RunLog afterwards reads only the second
    // run's log.
    for (const std::string& log : RunLogs()) {
        const fs::path path = box().Host(std::string(kSamplePackageDir) + "/" + log);
        fs::rename(path, path.string() + ".first");
    }

    RunOutcome again = Run({"remove", "-clean"});
    EXPECT_EQ(again.status, 0);
    EXPECT_THAT(StripSpinner(again.out), ::testing::StartsWith(kSampleBanner + "Unable to find installed Zelk...\n"));
    // With the unit files gone, each stop logs "was already removed" and no disable follows. The
    // dependency and cleanup groups are unchanged from a first remove.
    EXPECT_EQ(
        LogEntries(RunLog()),
        Joined({{"INFO Removing the Launcher service ...", "INFO Stopping launcher_vk.service",
                 "INFO launcher_vk.service was already removed.", "INFO Removed the Launcher service in N seconds",
                 "INFO Removing the Schema service ...", "INFO Stopping schema_vk.service",
                 "INFO schema_vk.service was already removed.", "INFO Removing the System Logger service ...",
                 "INFO Stopping logback_vk.service", "INFO logback_vk.service was already removed.",
                 "INFO Removed the System Logger service in N seconds", "INFO Successfully removed Zelk"},
                kDependenciesRemoved,
                kCleanedUp}));
}

// Upgrades leave their backups beside the home, each an earlier release
// with its settings. Remove keeps them, as they are the administrator's, and
// names each once: the directories of the backup name's form and the one an
// upgrade record names. What only looks like one is passed over.
TEST_F(RemoveTest, UpgradeBackupsStayAndAreNamedOnce) {
    Use(kUbuntu);
    Installed();
    // The recorded backup is the one the upgrade record names. Older and unknown follow the backup
    // name form: home, a version (here also the literal "Unknown"), then a date and a dotted time.
    const std::string recorded = kSampleHome + "-1.4.2-2021-03-04-10.11.12";
    const std::string older = kSampleHome + "-1.3.0-2020-11-30-09.08.07";
    const std::string unknown = kSampleHome + "-Unknown-2021-05-06-07.08.09";
    // Each lookalike breaks the form in one place: an empty version, colons in the time, or a
    // different prefix before the version.
    const std::vector<std::string> lookalikes = {
        kSampleHome + "--2021-03-04-10.11.12",        // no version
        kSampleHome + "-1.4.2-2021-03-04-10:11:12",   // another time layout
        kSampleHome + "x-1.4.2-2021-03-04-10.11.12",  // another home's
    };
    const std::string settings = R"({"username": "zelk", "password": "Broker-Pass1"})";
    for (const std::string& dir : {recorded, older, unknown}) box().WriteFile(dir + "/etc/rabbitmq.json", settings);
    for (const std::string& dir : lookalikes) box().WriteFile(dir + "/etc/rabbitmq.json", settings);
    // These two have the backup name form but are not directories, a regular file and a symlink.
    // They must be neither named nor touched.
    const std::string file = kSampleHome + "-1.4.3-2021-03-04-10.11.13";
    const std::string link = kSampleHome + "-1.4.4-2022-01-02-03.04.05";
    box().WriteFile(file, "not a directory\n");
    fs::create_symlink("zelk-1.3.0-2020-11-30-09.08.07", box().Host(link));
    const std::string record = "/var/lib/zelk-installer/upgrade-in-progress";
    // The upgrade record names the home and the backup. The remove deletes it.
    box().WriteFile(record, "home=" + kSampleHome + "\nbackup=" + recorded + "\n", 0600);

    RunOutcome result = Run({"remove", "-clean"});
    EXPECT_EQ(result.status, 0) << result.out;
    const Lines entries = LogEntries(RunLog());
    const std::string named = std::string("WARNING The upgrade backups of this installation were not removed; ") +
                              "they hold earlier releases and their settings, passwords among them:";
    // Checked before the last six entries are taken, so the iterator arithmetic below stays in
    // range.
    ASSERT_GE(entries.size(), 6u);
    // The cleanup still succeeds. Then the unfinished upgrade's backup is named on its own line,
    // and the heading lists only older and unknown, each indented by four spaces. The recorded
    // backup is not repeated there, and the lookalikes are absent.
    EXPECT_EQ(
        Lines(entries.end() - 6, entries.end()),
        (Lines{"INFO Successfully removed Zelk user and directories",
               "WARNING An earlier upgrade of Zelk did not end: the installation it replaced stays in " + recorded,
               named, "    " + older, "    " + unknown, "INFO Total time taken N seconds"}));
    EXPECT_FALSE(box().Exists(kSampleHome));
    EXPECT_FALSE(box().Exists(record));
    for (const std::string& dir : {recorded, older, unknown}) {
        // Each real backup keeps its settings unchanged, passwords included.
        EXPECT_EQ(box().ReadFile(dir + "/etc/rabbitmq.json"), settings) << dir;
    }
    for (const std::string& dir : lookalikes) EXPECT_TRUE(box().Exists(dir + "/etc/rabbitmq.json")) << dir;
    EXPECT_EQ(box().ReadFile(file), "not a directory\n");
    EXPECT_TRUE(fs::is_symlink(box().Host(link)));
}

// One version-check case: the home manifest's text, whether the package manifest exists, the
// arguments, the expected status, the expected console text and whether the removal happened.
struct VersionCase {
    const char* name;
    std::optional<std::string> installed;  // the installed manifest's text; none: no manifest at all
    bool packageManifest;                  // the package's zelk.json is readable
    std::vector<std::string> args;
    int status;
    std::string shown;  // on the console (spinner and times masked)
    bool removed;       // the home and the units are gone
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

// An info line of the console, time stamp masked.
std::string InfoLine(const std::string& message) { return fmt::format("INFO [time] {:<44} \n", message); }

// Manifests that differ only in version. The package ships the 3.2.0 one, so kManifest310 makes
// the versions differ.
const std::string kManifest320 = R"({"version": "3.2.0"})";
const std::string kManifest310 = R"({"version": "3.1.0"})";

// Equal versions proceed. A different installed version refuses with status 1 unless -force is
// given, and with -force the installed version is shown. With both manifests unreadable the
// version is Unknown and the removal goes on. Exactly one unreadable side refuses, naming the
// other side's version, or Unknown. No home manifest means nothing is found, yet the steps run.
// The text is matched as a substring, so a case need not begin at the banner.
const VersionCase kVersionCases[] = {
    {"Equal",
     kManifest320,
     true,
     {"remove"},
     0,
     kSampleBanner + SampleFoundBlock("3.2.0") + InfoLine("Removing Zelk v3.2.0 ..."),
     true},
    {"DifferentWithoutForce",
     kManifest310,
     true,
     {"remove"},
     1,
     kSampleBanner + "Version mismatch. Use installer version 3.1.0 or the -force flag to remove the Zelk.\n",
     false},
    {"DifferentWithForce",
     kManifest310,
     true,
     {"remove", "-force"},
     0,
     kSampleBanner + SampleFoundBlock("3.1.0") + InfoLine("Removing Zelk v3.1.0 ..."),
     true},
    {"BothUnreadable",
     "{",
     false,
     {"remove"},
     0,
     SampleFoundBlock("Unknown") + InfoLine("Removing Zelk vUnknown ..."),
     true},
    // The installed state is read under the run lock, after the banner.
    {"InstalledUnreadable",
     "{",
     true,
     {"remove"},
     1,
     kSampleBanner + "WARNING[time] yaml-cpp: error at line 1, column 1: end of map flow not found \n" +
         "Version mismatch. Use installer version Unknown or the -force flag to remove the Zelk.\n",
     false},
    {"PackageUnreadable",
     kManifest320,
     false,
     {"remove"},
     1,
     "Version mismatch. Use installer version 3.2.0 or the -force flag to remove the Zelk.\n",
     false},
    {"NoVersionFoundInTheHome",
     std::nullopt,
     true,
     {"remove"},
     0,
     kSampleBanner + "Unable to find installed Zelk...\nINFO [time] Removing the Launcher service ...",
     true},
};

class VersionTest : public RemoveTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, CheckedUnlessForcedOrUnknown) {
    const VersionCase& c = GetParam();
    Use(kUbuntu);
    Installed();
    // A value replaces the home manifest's text. An empty optional deletes the manifest.
    if (c.installed) {
        box().WriteFile(kSampleHome + "/portal_vk/zelk.json", *c.installed);
    } else {
        fs::remove(box().Host(kSampleHome + "/portal_vk/zelk.json"));
    }
    // Removes the package's own zelk.json from the package directory, the other side of the
    // comparison.
    if (!c.packageManifest) fs::remove(box().Host(std::string(kSamplePackageDir) + "/zelk.json"));
    RunOutcome result = Run(c.args);
    EXPECT_EQ(result.status, c.status);
    // Spinner frames are stripped and times replaced by [time], matching the form InfoLine builds.
    EXPECT_THAT(MaskLogTimes(StripSpinner(result.out)), HasSubstr(c.shown));
    // The home and the launcher unit must both be gone exactly when the case expects a removal.
    EXPECT_EQ(box().Exists(kSampleHome), !c.removed);
    EXPECT_EQ(fs::exists(UnitFile("launcher_vk.service")), !c.removed);
    // This branch runs for the three refusing cases: DifferentWithoutForce, InstalledUnreadable
    // and PackageUnreadable.
    if (c.status == 1) {
        // Refused before anything: nothing run, nothing logged.
        EXPECT_THAT(CallsAfterHostCheck(), IsEmpty());
        EXPECT_THAT(RunLogs(), IsEmpty());
        EXPECT_EQ(box().ReadFile("/etc/environment"), kEnvironmentPath + kSampleProductLines);
        EXPECT_TRUE(Listed("/etc/passwd", "zelk"));
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionTest, ::testing::ValuesIn(kVersionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no installation at all, every step still runs against empty paths, and the run ends
// normally.
TEST_F(RemoveTest, NothingInstalledStillRunsEveryStepWithEmptyPaths) {
    Use(kUbuntu);
    // Only the PATH lines: no product line points at a home.
    box().WriteFile("/etc/environment", kEnvironmentPath);
    RunOutcome result = Run({"remove", "-clean"});
    EXPECT_EQ(result.status, 0);
    const std::string out = StripSpinner(result.out);
    EXPECT_THAT(out, ::testing::StartsWith(kSampleBanner + "Unable to find installed Zelk...\n"));
    // With nothing found, neither the found block nor the version line appears.
    EXPECT_THAT(out, Not(HasSubstr("Found Zelk")));
    EXPECT_THAT(out, Not(HasSubstr("Removing Zelk v")));
    // Only stops are issued, with no disables, followed by one daemon-reload. The Ubuntu package
    // calls are the same as for a real installation.
    EXPECT_EQ(CallsAfterHostCheck(),
              (Argvs{{"systemctl", "stop", "launcher_vk.service"},
                     {"systemctl", "stop", "schema_vk.service"},
                     {"systemctl", "stop", "logback_vk.service"},
                     {"systemctl", "daemon-reload"},
                     {"apt", "autoremove", "--purge", "nginx*", "-y"},
                     {"apt", "autoremove", "--purge", "rabbitmq*", "erlang*", "esl-erlang*", "-y"},
                     {"apt-get", "remove", "-y", "socat"},
                     {"apt-get", "autoremove", "-y", "openjdk-8-jdk-headless"}}));
    EXPECT_EQ(LogEntries(RunLog()).back(), "INFO Total time taken N seconds");
    // The file keeps its PATH lines untouched.
    EXPECT_EQ(box().ReadFile("/etc/environment"), kEnvironmentPath);
}

TEST_F(RemoveTest, EnvironmentLinesOfTheProductGoAndOnlyThose) {
    // Indented lines are not product lines: "  NRVL_HOME=…" stays, while the unindented product
    // lines and ZELK_SKIP_EULA go. A CRLF file with no final line end is rewritten with LF line
    // ends and a final newline, keeping only PATH and LANG.
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"PathIndentedLineAndSkipEula",
         kEnvironmentPath + "  NRVL_HOME=" + kSampleHome + "\n" + kSampleProductLines + "ZELK_SKIP_EULA=yes\n",
         kEnvironmentPath + "  NRVL_HOME=" + kSampleHome + "\n"},
        {"CrlfWithoutFinalLineEnd",
         "PATH=/usr/bin\r\nNRVL_HOME=" + kSampleHome + "\r\nNRVL_DATA=" + kSampleData + "\r\nNRVL_LOG=" + kSampleLog +
             "\r\nLANG=C.UTF-8",
         "PATH=/usr/bin\nLANG=C.UTF-8\n"},
    };
    // Use and Installed run again for each case, and SCOPED_TRACE tags every failure with the
    // case's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Use(kUbuntu);
        Installed();
        // Replaces the environment file that Installed wrote, after the rest of the installation
        // is in place.
        box().WriteFile("/etc/environment", c.before);
        RunOutcome result = Run({"remove"});
        EXPECT_EQ(result.status, 0);
        // Even from CRLF lines the home is found and shown, and then removed.
        EXPECT_THAT(result.out, HasSubstr(SampleFoundBlock("3.2.0")));
        EXPECT_EQ(box().ReadFile("/etc/environment"), c.after);
        EXPECT_FALSE(box().Exists(kSampleHome));
    }
}

// What start-up could not record is not removed: each such part that is
// still on the host is named in a warning, from /etc/environment or
// installed.yaml, and the cleanup's summary is the failure line. Without
// -clean the data and log directories stay on purpose, without a word.
struct Unrecorded {
    // One case of a part the start-up could not record. The setup damages the installation; then
    // come the arguments, the exact WARNING entries, the paths that must survive and whether the
    // user stays.
    const char* name;
    std::function<void(const RemoveTest&)> setup;  // after Installed()
    std::vector<std::string> args;
    Lines warnings;  // every warning line of the run log
    // Paths that must still exist after the run. An empty list checks nothing.
    std::vector<std::string> kept;
    // Only NoDataLine sets this to false: there the owner is still known and removed.
    bool userKept = true;
};

void PrintTo(const Unrecorded& c, std::ostream* os) { *os << c.name; }

// The reason given for each part left behind when the home has gone, and the cleanup group's
// failure summary that ends every case's warnings.
const std::string kHomeGone = "the installation directory \"" + kSampleHome + "\" was not found";
const std::string kCleanupFailed = "WARNING Failed to remove Zelk user and directories, see the log file for details";

// With the home deleted by hand, -clean also names the data and log directories. A plain remove
// names only the owner, as data and logs stay on purpose. Without installed.yaml the owner is
// unknown. A root-owned home keeps the owner. Without an NRVL_DATA line the data directory is
// named from installed.yaml and kept, while the user is removed.
const Unrecorded kUnrecorded[] = {
    {"HomeDeletedByHandClean",
     [](const RemoveTest& t) { fs::remove_all(t.box().Host(kSampleHome)); },
     {"remove", "-clean"},
     {"WARNING The data directory \"" + kSampleData + "\" (NRVL_DATA) was not removed: " + kHomeGone,
      "WARNING The log directory \"" + kSampleLog + "\" (NRVL_LOG) was not removed: " + kHomeGone,
      "WARNING The owner \"zelk\" (installed.yaml) was not removed: " + kHomeGone, kCleanupFailed},
     {kSampleData + "/archives/events-1", kSampleLog + "/launcher.log"}},
    {"HomeDeletedByHand",
     [](const RemoveTest& t) { fs::remove_all(t.box().Host(kSampleHome)); },
     {"remove"},
     {"WARNING The owner \"zelk\" (installed.yaml) was not removed: " + kHomeGone, kCleanupFailed},
     {kSampleData + "/archives/events-1", kSampleLog + "/launcher.log"}},
    {"HomeDeletedByHandWithoutARecord",
     [](const RemoveTest& t) {
         fs::remove_all(t.box().Host(kSampleHome));
         // With the record gone too, nothing names the owner.
         fs::remove(t.box().Host(std::string(kSamplePackageDir) + "/installed.yaml"));
     },
     {"remove"},
     {"WARNING The owner is not known and was not removed: " + kHomeGone, kCleanupFailed},
     {}},
    {"InterruptedInstallLeftTheHomeRoots",
     [](const RemoveTest& t) {
         // Without the manifest the version is unknown. With a root-owned home the owner cannot be
         // taken from the home.
         fs::remove(t.box().Host(kSampleHome + "/portal_vk/zelk.json"));
         InSandbox(t.box(), {"chown", "-R", "root:root", kSampleHome});
     },
     {"remove", "-clean"},
     {"WARNING The owner \"zelk\" (installed.yaml) was not removed: the installation directory \"" + kSampleHome +
          "\" belongs to root",
      kCleanupFailed},
     {}},
    {"NoDataLine",
     [](const RemoveTest& t) {
         // NRVL_DATA is dropped, but the home and log lines stay.
         t.box().WriteFile("/etc/environment",
                           kEnvironmentPath + "NRVL_HOME=" + kSampleHome + "\nNRVL_LOG=" + kSampleLog + "\n");
     },
     {"remove", "-clean"},
     {"WARNING The data directory \"" + kSampleData +
          "\" (installed.yaml) was not removed: no NRVL_DATA in /etc/environment",
      kCleanupFailed},
     {kSampleData + "/archives/events-1"},
     false},
};

class UnrecordedTest : public RemoveTest, public ::testing::WithParamInterface<Unrecorded> {};

TEST_P(UnrecordedTest, IsNamedAndTheCleanupReportedIncomplete) {
    const Unrecorded& c = GetParam();
    Use(kUbuntu);
    Installed();
    c.setup(*this);
    RunOutcome result = Run(c.args);
    EXPECT_EQ(result.status, 0);
    // Every WARNING entry in log order. The comparison below is exact, so an extra warning fails
    // the case.
    Lines warnings;
    for (const std::string& line : LogEntries(RunLog())) {
        if (line.starts_with("WARNING")) warnings.push_back(line);
    }
    EXPECT_EQ(warnings, c.warnings);
    for (const std::string& kept : c.kept) EXPECT_TRUE(box().Exists(kept)) << kept;
    EXPECT_EQ(Listed("/etc/passwd", "zelk"), c.userKept);
}

INSTANTIATE_TEST_SUITE_P(InstallationParts, UnrecordedTest, ::testing::ValuesIn(kUnrecorded),
                         [](const auto& info) { return std::string(info.param.name); });

// One old-layout host and the exact calls expected on it.
struct OldLayout {
    const char* name;
    HostKind host;
    Argvs calls;
};

void PrintTo(const OldLayout& c, std::ostream* os) { *os << c.name; }

class OldLayoutTest : public RemoveTest, public ::testing::WithParamInterface<OldLayout> {};

TEST_P(OldLayoutTest, RemovesTheOldLayoutThenOpenJDK) {
    const OldLayout& c = GetParam();
    Use(c.host);
    InstalledOldLayout();
    // -verbose debug makes the package tool's output appear in the run log at DEBUG level.
    RunOutcome result = Run({"remove", "-verbose", "debug"});
    EXPECT_EQ(result.status, 0);
    // Red Hat needs one yum autoremove before disabling the local repository. Ubuntu needs one apt
    // call carrying all three globs, then an apt update after the repository line is dropped.
    EXPECT_EQ(CallsAfterHostCheck(), c.calls);

    const std::string repository =
        c.host.family == Family::kRedHat ? "DEBUG Disable the Zelk repository" : "DEBUG Remove the Zelk repository";
    // The package removal's output at debug level, a line of its own for
    // each line it printed; OpenJDK's removal printed nothing.
    EXPECT_EQ(LogEntries(RunLog()),
              (Lines{"INFO Removing Zelk v3.2.0 ...", "DEBUG Removing nginx-full (1.14.0)",
                     "Removing rabbitmq-server (3.7.4)", "", repository, "INFO   Removing OpenJDK ...", "DEBUG",
                     "INFO Removing the Zelk user and directories",
                     "INFO Successfully removed Zelk user and directories", "INFO Total time taken N seconds"}));

    EXPECT_FALSE(box().Exists("/var/www/html"));
    EXPECT_FALSE(box().Exists("/opt/norvalis/repo"));
    EXPECT_FALSE(box().Exists(kSampleHome));
    EXPECT_EQ(box().ReadFile("/etc/environment"), kEnvironmentPath);
    EXPECT_FALSE(Listed("/etc/group", "zelk"));
    // Red Hat loses the web server and broker directories. Ubuntu's sources.list loses only the
    // local repository line.
    if (c.host.family == Family::kRedHat) {
        EXPECT_FALSE(box().Exists("/etc/nginx"));
        EXPECT_FALSE(box().Exists("/etc/rabbitmq"));
        EXPECT_FALSE(box().Exists("/var/lib/rabbitmq"));
    } else {
        EXPECT_EQ(
            box().ReadFile("/etc/apt/sources.list"),
            "deb http://archive.ubuntu.com/ubuntu bionic main\ndeb http://archive.ubuntu.com/ubuntu bionic universe\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, OldLayoutTest,
                         ::testing::Values(OldLayout{"RedHat",
                                                     kRedHat,
                                                     {{"yum", "autoremove", "-y", "nginx"},
                                                      {"yum-config-manager", "--disable", "zelklocal"},
                                                      {"yum", "autoremove", "-y", "java-1.8.0-openjdk-headless"}}},
                                           OldLayout{"Ubuntu",
                                                     kUbuntu,
                                                     {{"apt", "autoremove", "--purge", "nginx*", "rabbitmq*", "erlang*",
                                                       "-y"},
                                                      {"apt", "update"},
                                                      {"apt-get", "autoremove", "-y", "openjdk-8-jdk-headless"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The consent recorded in installed.yaml decides the uninstall event when
// the file reads and decodes; otherwise the product info file's stands. A
// sent event shows as a call of free, whose figures every event carries.
// A FIFO in the record's place is not read (it has no writer to wait for).
struct Consent {
    // One consent case: the record's text (none: missing), the product info file's send_telemetry,
    // whether free is expected to be called, and whether a FIFO replaces the record.
    const char* name;
    std::optional<std::string> parameters;  // installed.yaml; none: missing
    bool productInfoConsent;
    bool sent;
    bool fifo = false;  // a FIFO in place of installed.yaml
};

void PrintTo(const Consent& c, std::ostream* os) { *os << c.name; }

// A record that decodes decides, and a missing telemetry key counts as a refusal. A missing,
// undecodable, unparseable or FIFO record leaves the product info file's value in force.
const Consent kConsents[] = {
    {"RecordedRefusalWins", "telemetry: false\n", true, false},
    {"RecordedConsentWins", "telemetry: true\n", false, true},
    {"NoKeyIsARefusal", "uid: \"1ad1e215\"\n", true, false},
    {"NoRecordKeepsTheProductInfo", std::nullopt, true, true},
    {"UndecodableRecordKeepsTheProductInfo", "telemetry: maybe\n", true, true},
    {"UndecodableRecordKeepsTheProductInfoRefusal", "telemetry: [\n", false, false},
    {"FifoRecordKeepsTheProductInfo", std::nullopt, true, true, true},
};

class UninstallEventTest : public RemoveTest, public ::testing::WithParamInterface<Consent> {};

TEST_P(UninstallEventTest, FollowsTheRecordedConsent) {
    const Consent& c = GetParam();
    Use(kUbuntu);
    Installed();
    const std::string parameters = std::string(kSamplePackageDir) + "/installed.yaml";
    // A value writes the record's text. An empty optional deletes the record.
    if (c.parameters) {
        box().WriteFile(parameters, *c.parameters);
    } else {
        fs::remove(box().Host(parameters));
    }
    if (c.fifo) {
        // mkfifo fails when the path exists. That is why every FIFO case leaves parameters empty,
        // so the record is deleted just before.
        ASSERT_EQ(::mkfifo(box().Host(parameters).c_str(), 0600), 0);
    }
    // Rewritten per case so that only send_telemetry changes.
    box().WriteFile("/etc/zelk/zelk-info.json", std::string(R"({"zelk_uid": "6f1c3b9e", "device_uid": "1ad1e215", )") +
                                                    R"("send_telemetry": )" +
                                                    (c.productInfoConsent ? "true" : "false") + "}");
    StandInFor("free");
    EXPECT_EQ(Run({"remove"}).status, 0);
    EXPECT_EQ(box().standins().Calls("free").empty(), !c.sent);
}

INSTANTIATE_TEST_SUITE_P(Records, UninstallEventTest, ::testing::ValuesIn(kConsents),
                         [](const auto& info) { return std::string(info.param.name); });

// A record whose consent would be a guess, a key given twice, is warned of
// and passed over as one that does not decode: the product info file's
// consent stands (here on, where the record's last word is off), and the
// removal goes on.
TEST_F(RemoveTest, ARecordWithAKeyGivenTwiceLeavesTheConsentToTheProductInfoFile) {
    Use(kUbuntu);
    Installed();
    // The last value is false, yet the duplicate key makes the record unreadable, so it decides
    // nothing.
    box().WriteFile(std::string(kSamplePackageDir) + "/installed.yaml", "telemetry: true\ntelemetry: false\n");
    box().WriteFile("/etc/zelk/zelk-info.json",
                    R"({"zelk_uid": "6f1c3b9e", "device_uid": "1ad1e215", "send_telemetry": true})");
    StandInFor("free");
    RunOutcome result = Run({"remove"});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(LogEntries(RunLog()),
                ::testing::Contains("WARNING The consent recorded in installed.yaml is not taken, as the record "
                                    "cannot be parsed: yaml: line 2: duplicate key \"telemetry\" (first on line 1)"));
    // free was called, so the event went out under the product info file's true.
    EXPECT_THAT(box().standins().Calls("free"), Not(IsEmpty()));
    EXPECT_FALSE(box().Exists(kSampleHome));
}

// One removal step fails (a stand-in rule) in each case: its lines at their
// levels, the summary of its group, the other groups' success, and status 0.
struct Failure {
    // One failing step: its setup, arguments, the consecutive log entries it must produce, and
    // which of the three groups still end in success.
    const char* name;
    std::function<void(const RemoveTest&)> setup;
    std::vector<std::string> args;
    Lines block;                           // consecutive lines of the run log
    bool services, dependencies, cleanup;  // which groups close with their success line
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

// A failure from a stand-in rule; for a program that is otherwise real, the
// stand-in is put in its place first.
std::function<void(const RemoveTest&)> Fails(StandInRule rule, bool realProgram = false) {
    // Captures the rule by copy so that the function outlives this call. The link is made before
    // the rule is added, because rm and userdel otherwise run for real.
    return [=](const RemoveTest& t) {
        if (realProgram) t.StandInFor(rule.program);
        t.Rule(rule);
    };
}

class FailureTest : public RemoveTest, public ::testing::WithParamInterface<Failure> {};

// systemctl failures are logged at ERROR and fail the services group. NGINX failing leaves the
// dependency group successful. RabbitMQ or OpenJDK failing does not. The cleanup fails on an
// unreadable environment, a failed rm, or userdel exit 8, which adds a kill hint. userdel exit 6,
// a user already gone, counts as success.
const Failure kFailures[] = {
    {"UnitStop",
     Fails({.program = "systemctl",
            .contains = "stop launcher_vk",
            .exit = 1,
            .output = "Job for launcher_vk.service failed"}),
     {"remove"},
     {"INFO Stopping launcher_vk.service", "ERROR Job for launcher_vk.service failed", "ERROR exit status 1",
      "INFO Removed the Launcher service in N seconds"},
     false,
     true,
     true},
    {"SystemdReload",
     Fails({.program = "systemctl", .contains = "daemon-reload", .exit = 1, .output = "Failed to reload"}),
     {"remove"},
     {"INFO Disabling logback_vk.service", "ERROR Failed to reload", "ERROR exit status 1",
      "INFO Removed the System Logger service in N seconds"},
     false,
     true,
     true},
    {"Nginx",
     Fails({.program = "apt", .contains = "nginx*", .exit = 100, .output = "E: Could not get lock"}),
     {"remove"},
     {"INFO   Removing NGINX ...", "WARNING E: Could not get lock", "ERROR exit status 100",
      "INFO   Removed NGINX in N seconds"},
     true,
     true,
     true},
    {"RabbitMQ",
     Fails({.program = "apt", .contains = "rabbitmq*", .exit = 100, .output = "E: Could not get lock"}),
     {"remove"},
     {"INFO   Removing RabbitMQ ...", "WARNING E: Could not get lock", "WARNING exit status 100",
      "INFO   Removed RabbitMQ in N seconds"},
     true,
     false,
     true},
    {"OpenJDK",
     Fails({.program = "apt-get", .contains = "openjdk", .exit = 100, .output = "E: Could not get lock"}),
     {"remove"},
     {"INFO   Removing OpenJDK ...", "ERROR E: Could not get lock", "WARNING exit status 100",
      "INFO   Removed OpenJDK in N seconds"},
     true,
     false,
     true},
    {"EnvironmentLineTooLong",
     [](const RemoveTest& t) {
         // A 70000-character line makes reading /etc/environment fail as "line too long", which
         // fails only the cleanup group.
         t.box().WriteFile("/etc/environment",
                           kEnvironmentPath + kSampleProductLines + "X=" + std::string(70000, 'x') + "\n");
     },
     {"remove"},
     {"INFO Removing the Zelk user and directories", "WARNING read /etc/environment: line too long"},
     true,
     true,
     false},
    {"HomeRemoval",
     Fails({.program = "rm",
            .contains = "-rf /opt/norvalis/zelk",
            .exit = 1,
            .output = "rm: cannot remove '/opt/norvalis/zelk': Device busy"},
           true),
     {"remove"},
     {"INFO Removing the Zelk user and directories", "WARNING rm: cannot remove '/opt/norvalis/zelk': Device busy",
      "WARNING exit status 1"},
     true,
     true,
     false},
    {"CertificateKeyRemoval",
     Fails({.program = "rm", .contains = "nrvl-zelk-self-signed.key", .exit = 1, .output = "rm: cannot remove the key"},
           true),
     {"remove", "-clean"},
     {"WARNING rm: cannot remove the key", "WARNING exit status 1"},
     true,
     true,
     false},
    {"UserInUse",
     Fails({.program = "userdel", .exit = 8, .output = "userdel: user zelk is currently used by process 4242"}, true),
     {"remove"},
     {"WARNING userdel: user zelk is currently used by process 4242", "WARNING exit status 8",
      "WARNING Note: try to kill the process using 'kill -9 [process id]'"},
     true,
     true,
     false},
    {"UserAlreadyGone",
     Fails({.program = "userdel", .exit = 6, .output = "userdel: user 'zelk' does not exist"}, true),
     {"remove"},
     {"INFO Removing the Zelk user and directories", "INFO Successfully removed Zelk user and directories"},
     true,
     true,
     true},
};

TEST_P(FailureTest, LoggedAndSummarisedAndTheRunGoesOn) {
    const Failure& f = GetParam();
    Use(kUbuntu);
    Installed();
    f.setup(*this);
    RunOutcome result = Run(f.args);
    EXPECT_EQ(result.status, 0);
    const Lines lines = LogEntries(RunLog());
    // The block must appear as consecutive entries somewhere in the log. On failure the whole log
    // is printed.
    EXPECT_NE(std::search(lines.begin(), lines.end(), f.block.begin(), f.block.end()), lines.end())
        << ::testing::PrintToString(lines);

    // Builds the success or failure summary line a group ends with, for example "INFO Successfully
    // removed Zelk".
    auto summary = [](bool ok, const std::string& what) {
        return ok ? "INFO Successfully removed " + what
                  : "WARNING Failed to remove " + what + ", see the log file for details";
    };
    // Collects every entry containing either phrase. The exact comparison below then requires
    // exactly three, in services, dependencies and cleanup order.
    Lines summaries;
    for (const std::string& line : lines) {
        if (line.find("Successfully removed") != std::string::npos ||
            line.find("Failed to remove") != std::string::npos) {
            summaries.push_back(line);
        }
    }
    EXPECT_EQ(summaries, (Lines{summary(f.services, "Zelk"), summary(f.dependencies, "the third-party dependencies"),
                                summary(f.cleanup, "Zelk user and directories")}));
    // Whatever failed, the run reaches its end and reports the total time last.
    EXPECT_EQ(lines.back(), "INFO Total time taken N seconds");
}

// One instance per kFailures entry, named by Failure::name.
INSTANTIATE_TEST_SUITE_P(Steps, FailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk::test
