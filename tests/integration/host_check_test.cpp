// Runs inside a sandbox: each case writes its own /etc/os-release and works
// in a package directory of its own, so the host check reads the fixed path.
#include "ops/host_check.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "ops/host_facts.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/sandbox.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::ops {
namespace {

namespace fs = std::filesystem;
using Argvs = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

const std::string kUnsupported =
    "error: Unsupported OS. Zelk Installer supports Ubuntu 16.04/18.04, Red Hat 7.4+, and CentOS 7.";
const std::string kUbuntuVersion = "error: Unsupported Ubuntu version. Zelk Installer supports Ubuntu 16.04 and 18.04";
const Argvs kPkill = {{"pkill", "--full", "/usr/bin/unattended-upgrade"}};

std::string Fixture(const std::string& name) {
    return test::Slurp(test::SourceDir() / "tests/sandbox/fixtures/os-release" / name);
}

std::string Rhel(const std::string& version_id) {
    return fmt::format(
        "NAME=\"Red Hat Enterprise Linux\"\nVERSION=\"{0} (Maipo)\"\nID=\"rhel\"\nID_LIKE=\"fedora\"\n"
        "VERSION_ID=\"{0}\"\n",
        version_id);
}

std::string Centos(const std::string& version_id) {
    return fmt::format("NAME=\"CentOS Linux\"\nVERSION=\"{0} (Core)\"\nID=\"centos\"\nVERSION_ID=\"{0}\"\n",
                       version_id);
}

// Every fact on one line, so a mismatch shows all of them.
std::string Describe(const HostFacts& f) {
    return fmt::format("isRedHat={} osName={} osVersion={} osMajorVersion={} osCodename={} osTag={}", f.isRedHat,
                       f.osName, f.osVersion, f.osMajorVersion, f.osCodename, f.osTag);
}

// Works in dir for the life of the scope.
class WorkingDir {
  public:
    // Saves the current directory before switching, so the destructor can go back to it. The cases
    // rely on the check finding rpms and pkgs relative to the current directory, which is why each
    // case works in a directory of its own.
    explicit WorkingDir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    // Runs on scope exit, including when an ASSERT returns early, so later cases never keep
    // working inside a deleted temporary directory.
    ~WorkingDir() { fs::current_path(old_); }

  private:
    fs::path old_;
};

// A package directory holding the given entries; a name ending in "!" is
// made as a plain file instead of a directory.
class PackageDir {
  public:
    // Each entry is made directly under the temporary directory. For example, {"rpms!"} gives one
    // empty plain file named rpms, and {"rpms", "pkgs"} gives two empty directories.
    explicit PackageDir(const std::vector<std::string>& entries) {
        for (const auto& entry : entries) {
            if (entry.ends_with('!')) {
                // Drops the trailing '!' and writes an empty file under the remaining name.
                test::Spit(dir_.path() / entry.substr(0, entry.size() - 1), "");
            } else {
                fs::create_directory(dir_.path() / entry);
            }
        }
    }
    const fs::path& path() const { return dir_.path(); }

  private:
    // The temporary directory lives exactly as long as the PackageDir, so a case must keep the
    // object alive while the check runs.
    test::TempDir dir_;
};

// Both package subdirectories, so the package check passes for any family and a case can fail only
// on the OS itself.
const std::vector<std::string> kBoth = {"rpms", "pkgs"};

// One row of the IsSupported table: the os-release text to install, the package entries, and the
// expected result, facts, commands run and log lines.
struct HostCase {
    std::string name;
    std::string os_release;  // "" removes /etc/os-release
    std::vector<std::string> package;
    bool supported;
    // Compared through Describe against facts that were first seeded with "before" values. A field
    // a row leaves empty therefore shows the check overwrote it.
    HostFacts facts;
    // Empty when the check must run no command at all.
    Argvs argvs;
    Lines log;
};

TEST(IsSupported, AcceptsAndRefusesHosts) {
    const std::string rhel = "Red Hat Enterprise Linux";
    const std::string centos = "CentOS Linux";
    // Seed written before every call. Any field a row expects empty proves the check clears it,
    // and the "no os-release" row expects exactly these values back.
    const HostFacts untouched = HostFacts{.isRedHat = true,
                                          .osName = "before",
                                          .osVersion = "before",
                                          .osMajorVersion = "b",
                                          .osCodename = "before",
                                          .osTag = "before"};
    // On Red Hat the rows accept 7.4 and later within 7, and any 8.x, while 9.0 is refused. 7.10
    // is refused, as text ordering gives, since '1' < '4' puts "7.10" before "7.4". CentOS passes
    // for the fixtures' 7 and 8 but not for 7.9. Red Hat rows get osTag even when the package
    // check fails. Ubuntu rows without pkgs run no pkill and get no code name, so the package
    // check comes before both.
    const HostCase cases[] = {
        {.name = "rhel 7.3",
         .os_release = Rhel("7.3"),
         .package = kBoth,
         .supported = false,
         .facts = HostFacts{.isRedHat = true, .osName = rhel, .osVersion = "7.3 (Maipo)", .osMajorVersion = "7"},
         .log = {kUnsupported}},
        {.name = "rhel 7.4 fixture",
         .os_release = Fixture("rhel-7.4"),
         .package = kBoth,
         .supported = true,
         .facts = HostFacts{.isRedHat = true,
                            .osName = "Red Hat Enterprise Linux Server",
                            .osVersion = "7.4 (Maipo)",
                            .osMajorVersion = "7",
                            .osTag = "centos_7"}},
        {.name = "rhel 7.9",
         .os_release = Rhel("7.9"),
         .package = kBoth,
         .supported = true,
         .facts = HostFacts{.isRedHat = true,
                            .osName = rhel,
                            .osVersion = "7.9 (Maipo)",
                            .osMajorVersion = "7",
                            .osTag = "centos_7"}},
        {.name = "rhel 7.10 sorts below 7.4",
         .os_release = Rhel("7.10"),
         .package = kBoth,
         .supported = false,
         .facts = HostFacts{.isRedHat = true, .osName = rhel, .osVersion = "7.10 (Maipo)", .osMajorVersion = "7"},
         .log = {kUnsupported}},
        {.name = "rhel 8.0",
         .os_release = Rhel("8.0"),
         .package = kBoth,
         .supported = true,
         .facts = HostFacts{.isRedHat = true,
                            .osName = rhel,
                            .osVersion = "8.0 (Maipo)",
                            .osMajorVersion = "8",
                            .osTag = "centos_8"}},
        {.name = "rhel 8.6 fixture",
         .os_release = Fixture("rhel-8.6"),
         .package = kBoth,
         .supported = true,
         .facts = HostFacts{.isRedHat = true,
                            .osName = rhel,
                            .osVersion = "8.6 (Ootpa)",
                            .osMajorVersion = "8",
                            .osTag = "centos_8"}},
        {.name = "rhel 8.10",
         .os_release = Rhel("8.10"),
         .package = kBoth,
         .supported = true,
         .facts = HostFacts{.isRedHat = true,
                            .osName = rhel,
                            .osVersion = "8.10 (Maipo)",
                            .osMajorVersion = "8",
                            .osTag = "centos_8"}},
        {.name = "rhel 9.0",
         .os_release = Rhel("9.0"),
         .package = kBoth,
         .supported = false,
         .facts = HostFacts{.isRedHat = true, .osName = rhel, .osVersion = "9.0 (Maipo)", .osMajorVersion = "9"},
         .log = {kUnsupported}},
        {.name = "rhel without VERSION_ID",
         .os_release = "NAME=\"Red Hat Enterprise Linux\"\nID=rhel\n",
         .package = kBoth,
         .supported = false,
         .facts = HostFacts{.isRedHat = true, .osName = rhel},
         .log = {kUnsupported}},
        {.name = "rhel package without rpms",
         .os_release = Rhel("7.4"),
         .package = {"pkgs"},
         .supported = false,
         .facts = HostFacts{.isRedHat = true,
                            .osName = rhel,
                            .osVersion = "7.4 (Maipo)",
                            .osMajorVersion = "7",
                            .osTag = "centos_7"},
         .log = {"error: Invalid Zelk installer, use the Red Hat installation package"}},
        {.name = "rhel package with a file named rpms",
         .os_release = Rhel("7.4"),
         .package = {"rpms!"},
         .supported = true,
         .facts = HostFacts{.isRedHat = true,
                            .osName = rhel,
                            .osVersion = "7.4 (Maipo)",
                            .osMajorVersion = "7",
                            .osTag = "centos_7"}},
        {.name = "centos 7 fixture",
         .os_release = Fixture("centos-7"),
         .package = kBoth,
         .supported = true,
         .facts = HostFacts{.isRedHat = true,
                            .osName = centos,
                            .osVersion = "7 (Core)",
                            .osMajorVersion = "7",
                            .osTag = "centos_7"}},
        {.name = "centos 7.9",
         .os_release = Centos("7.9"),
         .package = kBoth,
         .supported = false,
         .facts = HostFacts{.isRedHat = true, .osName = centos, .osVersion = "7.9 (Core)", .osMajorVersion = "7"},
         .log = {kUnsupported}},
        {.name = "centos 8 fixture",
         .os_release = Fixture("centos-8"),
         .package = kBoth,
         .supported = true,
         .facts =
             HostFacts{
                 .isRedHat = true, .osName = centos, .osVersion = "8", .osMajorVersion = "8", .osTag = "centos_8"}},
        {.name = "centos package without rpms",
         .os_release = Fixture("centos-7"),
         .package = {"pkgs"},
         .supported = false,
         .facts = HostFacts{.isRedHat = true,
                            .osName = centos,
                            .osVersion = "7 (Core)",
                            .osMajorVersion = "7",
                            .osTag = "centos_7"},
         .log = {"error: Invalid Zelk installer, use the CentOS installation package"}},
        {.name = "ubuntu xenial",
         .os_release = Fixture("ubuntu-16.04"),
         .package = kBoth,
         .supported = true,
         .facts = HostFacts{.osName = "Ubuntu",
                            .osVersion = "16.04.7 LTS (Xenial Xerus)",
                            .osCodename = "xenial",
                            .osTag = "ubuntu_16"},
         .argvs = kPkill},
        {.name = "ubuntu bionic",
         .os_release = Fixture("ubuntu-18.04"),
         .package = kBoth,
         .supported = true,
         .facts = HostFacts{.osName = "Ubuntu",
                            .osVersion = "18.04.6 LTS (Bionic Beaver)",
                            .osCodename = "bionic",
                            .osTag = "ubuntu_18"},
         .argvs = kPkill},
        {.name = "ubuntu focal",
         .os_release = Fixture("ubuntu-20.04"),
         .package = kBoth,
         .supported = false,
         .facts = HostFacts{.osName = "Ubuntu", .osVersion = "20.04.6 LTS (Focal Fossa)", .osCodename = "focal"},
         .argvs = kPkill,
         .log = {kUbuntuVersion}},
        {.name = "ubuntu without a code name",
         .os_release = "NAME=\"Ubuntu\"\nVERSION=\"18.04\"\nID=ubuntu\n",
         .package = kBoth,
         .supported = false,
         .facts = HostFacts{.osName = "Ubuntu", .osVersion = "18.04"},
         .argvs = kPkill,
         .log = {kUbuntuVersion}},
        {.name = "ubuntu package without pkgs",
         .os_release = Fixture("ubuntu-18.04"),
         .package = {"rpms"},
         .supported = false,
         .facts = HostFacts{.osName = "Ubuntu", .osVersion = "18.04.6 LTS (Bionic Beaver)"},
         .log = {"error: Invalid Zelk installer, use the Ubuntu installation package"}},
        {.name = "debian buster passes for bionic",
         .os_release = Fixture("debian-10"),
         .package = kBoth,
         .supported = true,
         .facts = HostFacts{.osName = "Debian GNU/Linux",
                            .osVersion = "10 (buster)",
                            .osCodename = "bionic",
                            .osTag = "ubuntu_18"},
         .argvs = kPkill},
        {.name = "debian package without pkgs",
         .os_release = Fixture("debian-10"),
         .package = {"rpms"},
         .supported = false,
         .facts = HostFacts{.osName = "Debian GNU/Linux", .osVersion = "10 (buster)"},
         .log = {"error: Invalid Zelk installer, use the Ubuntu installation package"}},
        {.name = "fedora",
         .os_release = Fixture("fedora"),
         .package = kBoth,
         .supported = false,
         .facts = HostFacts{.osName = "Fedora Linux", .osVersion = "38 (Server Edition)"},
         .log = {kUnsupported}},
        {.name = "ID compared case-sensitively",
         .os_release = "NAME=Ubuntu\nVERSION=18.04\nID=Ubuntu\nVERSION_CODENAME=bionic\n",
         .package = kBoth,
         .supported = false,
         .facts = HostFacts{.osName = "Ubuntu", .osVersion = "18.04"},
         .log = {kUnsupported}},
        {.name = "no ID line",
         .os_release = "NAME=\"Some Linux\"\nVERSION=\"1\"\n",
         .package = kBoth,
         .supported = false,
         .facts = HostFacts{.osName = "Some Linux", .osVersion = "1"},
         .log = {kUnsupported}},
        {.name = "no os-release",
         .os_release = "",
         .package = kBoth,
         .supported = false,
         .facts = untouched,
         .log = {"error: open /etc/os-release: no such file or directory",
                 "error: open /etc/os-release: no such file or directory", kUnsupported}},
    };
    for (const auto& c : cases) {
        // Labels each failure with the row name; all rows share the one file system, so each row
        // rewrites what it needs.
        SCOPED_TRACE(c.name);
        // An empty text means "no file": the file is removed, not written empty, and that is how
        // the last row reaches the open error.
        if (c.os_release.empty()) {
            fs::remove(kOsReleasePath);
        } else {
            // Replaces the whole file, so no line of an earlier row survives into this one.
            test::Spit(kOsReleasePath, c.os_release);
        }
        PackageDir package(c.package);
        // Declared after the PackageDir, so it is destroyed first and leaves the directory before
        // the directory is deleted.
        WorkingDir cwd(package.path());
        // Reseeds the facts before every call. Otherwise a field left over from the previous row
        // could make an expected-empty field pass or fail by accident.
        SetHostFacts(untouched);
        // The runner and the log capture are created per row, so the recorded commands and lines
        // start empty for each call.
        test::RecordingRunner runner;
        test::LogCapture log;

        // All four comparisons run even if one fails, because EXPECT does not end the row.
        EXPECT_EQ(IsSupported(), c.supported);
        EXPECT_EQ(Describe(hostFacts()), Describe(c.facts));
        EXPECT_EQ(runner.Argvs(), c.argvs);
        EXPECT_EQ(log.lines(), c.log);
    }
}

// pkill runs for real (the stand-in) so its exit status reaches the check
// the way the runner reports it.
TEST(IsSupported, PkillThatMatchedNothingIsNoFailure) {
    // The ubuntu-18.04 fixture with only pkgs passes both the family check and the package check,
    // so the result depends on pkill alone.
    test::Spit(kOsReleasePath, Fixture("ubuntu-18.04"));
    PackageDir package({"pkgs"});
    WorkingDir cwd(package.path());
    test::StandIns standins;
    // Exit status 1 must still give true, an empty log and a filled-in osTag, so the check has to
    // go on past pkill.
    standins.AddRule({.program = "pkill", .exit = 1});
    test::LogCapture log;

    EXPECT_TRUE(IsSupported());
    // The StandIns record holds only the arguments, without the program name, unlike the
    // RecordingRunner argv lists in kPkill.
    EXPECT_EQ(standins.Argvs("pkill"), (Argvs{{"--full", "/usr/bin/unattended-upgrade"}}));
    EXPECT_EQ(log.lines(), Lines{});
    EXPECT_EQ(hostFacts().osTag, "ubuntu_18");
}

TEST(IsSupported, PkillFailureRefusesTheHost) {
    test::Spit(kOsReleasePath, Fixture("ubuntu-18.04"));
    PackageDir package({"pkgs"});
    WorkingDir cwd(package.path());
    test::StandIns standins;
    // Exit status 2 with a message is expected to produce two error lines, the message and then
    // the status, and a false result.
    standins.AddRule({.program = "pkill", .exit = 2, .error_output = "pkill: only one pattern can be provided\n"});
    test::LogCapture log;

    EXPECT_FALSE(IsSupported());
    EXPECT_EQ(log.lines(), (Lines{"error: pkill: only one pattern can be provided\n", "error: exit status 2"}));
    // The expected facts stop at name and version: a failing pkill ends the check before the code
    // name and tag are set.
    EXPECT_EQ(Describe(hostFacts()),
              Describe(HostFacts{.osName = "Ubuntu", .osVersion = "18.04.6 LTS (Bionic Beaver)"}));
}

// Builds a canned run result. An empty error text gives a default Error, which the tables treat as
// success; any other text gives a failure carrying that text.
RunResult Reply(std::string output, std::string error = "") {
    return {std::move(output), error.empty() ? Error() : Error(std::move(error))};
}

// In these rows, success alone decides `found`: "no output" is found with an empty line. The first
// line is taken whatever it says, and surrounding spaces, tabs and the '\r' are stripped.
TEST(WhichJava, FirstLineOfTheVersionOutput) {
    const struct {
        std::string name;
        RunResult reply;
        bool found;
        std::string line;
    } cases[] = {
        {"missing", Reply("", "exec: \"java\": executable file not found in $PATH"), false, ""},
        {"failing", Reply("Error: could not open jvm.cfg\n", "exit status 1"), false, ""},
        {"java 8", Reply("openjdk version \"1.8.0_392\"\nOpenJDK Runtime Environment (build 1.8.0_392-b08)\n"), true,
         "openjdk version \"1.8.0_392\""},
        {"blanks around the line", Reply(" \t openjdk version \"11.0.21\" 2023-10-17 \r\nmore\n"), true,
         "openjdk version \"11.0.21\" 2023-10-17"},
        {"another line first", Reply("Picked up JAVA_TOOL_OPTIONS: -Xmx1g\nopenjdk version \"1.8.0_392\"\n"), true,
         "Picked up JAVA_TOOL_OPTIONS: -Xmx1g"},
        {"no output", Reply(""), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingRunner runner;
        // Every run gets the same reply whatever the command, so the argv check below is what
        // proves that `java -version` was the only run.
        runner.SetReply([&](const Command&) { return c.reply; });
        test::LogCapture log;
        JavaVersion java = WhichJava();
        EXPECT_EQ(java.found, c.found);
        EXPECT_EQ(java.line, c.line);
        EXPECT_EQ(runner.Argvs(), (Argvs{{"java", "-version"}}));
        // WhichJava is expected to log nothing, even when java is missing or fails.
        EXPECT_EQ(log.lines(), Lines{});
    }
}

TEST(WhichJava, ReadsTheVersionFromStandardError) {
    test::StandIns standins;
    // The version arrives only on standard error, so this passes only if WhichJava reads that
    // stream; the canned replies above cannot tell the two streams apart.
    standins.AddRule({.program = "java",
                      .error_output = "openjdk version \"1.8.0_392\"\nOpenJDK 64-Bit Server VM (build 25.392-b08)\n"});
    JavaVersion java = WhichJava();
    EXPECT_TRUE(java.found);
    EXPECT_EQ(java.line, "openjdk version \"1.8.0_392\"");
}

// One row for a Red Hat probe: red_hat becomes the only fact set, and result is the probe's return
// value.
struct ProbeCase {
    std::string name;
    bool red_hat;
    RunResult reply;
    bool result;
    Argvs argvs;
    Lines log;
};

// Shared driver for both probe tables. It sets isRedHat alone, so the rows show the probes depend
// on no other fact.
void CheckProbe(const ProbeCase& c, const std::function<bool()>& probe) {
    SCOPED_TRACE(c.name);
    SetHostFacts({.isRedHat = c.red_hat});
    test::RecordingRunner runner;
    // Capturing c by reference is valid because the runner, and with it the lambda, is destroyed
    // before this function returns.
    runner.SetReply([&](const Command&) { return c.reply; });
    test::LogCapture log;
    EXPECT_EQ(probe(), c.result);
    EXPECT_EQ(runner.Argvs(), c.argvs);
    EXPECT_EQ(log.lines(), c.log);
}

TEST(VerifyRedhatSelinuxStatus, ReportsWhetherSELinuxIsOn) {
    const Argvs run = {{"getenforce"}};
    // "Disabled" in any case, with blanks around it, is the only answer counted as off. A
    // non-Red-Hat host runs nothing and returns false. A failed run logs its status plus a
    // guidance line, whose trailing space must match too.
    const ProbeCase cases[] = {
        {"not Red Hat", false, Reply("Enforcing\n"), false, {}, {}},
        {"enforcing", true, Reply("Enforcing\n"), true, run, {}},
        {"permissive", true, Reply("Permissive\n"), true, run, {}},
        {"disabled", true, Reply("Disabled\n"), false, run, {"info: SELinux is Disabled."}},
        {"disabled in lower case with blanks",
         true,
         Reply("  disabled \n"),
         false,
         run,
         {"info: SELinux is Disabled."}},
        {"failing",
         true,
         Reply("getenforce: not found\n", "exit status 127"),
         false,
         run,
         {"error: exit status 127",
          "error: SELinux command failed. Please refer to the documentation to check the SELinux status. "}},
    };
    for (const auto& c : cases) CheckProbe(c, VerifyRedhatSelinuxStatus);
}

TEST(VerifyRedhatFirewallStatus, WarnsWhenFirewalldRuns) {
    const Argvs run = {{"firewall-cmd", "--state"}};
    const Lines warnings = {"warning: Firewalld is enabled.",
                            "warning: Please refer to the documentation to open the necessary firewall ports."};
    // Only "running", trimmed and compared without case, gives true with the two warnings.
    // "reloading" gives a silent false. A failing run logs its output after a fixed prefix, then
    // its status.
    const ProbeCase cases[] = {
        {"not Red Hat", false, Reply("running\n"), false, {}, {}},
        {"running", true, Reply("running\n"), true, run, warnings},
        {"running in capitals", true, Reply(" RUNNING\n"), true, run, warnings},
        {"something else", true, Reply("reloading\n"), false, run, {}},
        {"not running",
         true,
         Reply("not running\n", "exit status 252"),
         false,
         run,
         {"error: Firewall command status not running\n", "error: exit status 252"}},
    };
    for (const auto& c : cases) CheckProbe(c, VerifyRedhatFirewallStatus);
}

// An interface address list built by hand, linked in the given order.
class AddressList {
  public:
    struct Entry {
        int family;  // AF_INET, AF_INET6, or AF_PACKET for an entry without an IP address
        std::string address;
    };
    // Both vectors are sized once here, and the ifa_addr and ifa_next pointers point into them.
    // Nothing resizes them afterwards, and a copy of an AddressList would still point into the
    // original's vectors.
    explicit AddressList(const std::vector<Entry>& entries) : storage_(entries.size()), list_(entries.size()) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            sockaddr_storage& s = storage_[i];
            // Zeroing first leaves ports, scope ids and padding at zero. An AF_PACKET entry ends
            // up with nothing but its family.
            std::memset(&s, 0, sizeof s);
            s.ss_family = static_cast<sa_family_t>(entries[i].family);
            if (entries[i].family == AF_INET) {
                inet_pton(AF_INET, entries[i].address.c_str(), &reinterpret_cast<sockaddr_in*>(&s)->sin_addr);
            } else if (entries[i].family == AF_INET6) {
                inet_pton(AF_INET6, entries[i].address.c_str(), &reinterpret_cast<sockaddr_in6*>(&s)->sin6_addr);
            }
            std::memset(&list_[i], 0, sizeof list_[i]);
            // All entries share one interface name, so the cases differ only in family and
            // address.
            list_[i].ifa_name = const_cast<char*>("eth0");
            // The text "none" gives a null ifa_addr, whatever the family, as for an interface
            // without an address.
            list_[i].ifa_addr = entries[i].address == "none" ? nullptr : reinterpret_cast<sockaddr*>(&s);
            // Links the entries in vector order, and the last one ends the list with null.
            list_[i].ifa_next = i + 1 < entries.size() ? &list_[i + 1] : nullptr;
        }
    }
    // Null for an empty list, so FirstIPv4Address also sees a null head.
    const ifaddrs* head() const { return list_.empty() ? nullptr : &list_[0]; }

  private:
    std::vector<sockaddr_storage> storage_;
    std::vector<ifaddrs> list_;
};

TEST(HostIPAddress, FirstNonLoopbackAddressWithAnIPv4Form) {
    // In every row, 127/8 counts as loopback, plain IPv6 addresses never qualify, and entries with
    // a null address are skipped. An IPv4-mapped IPv6 address is returned in dotted form unless it
    // maps into 127/8. The first qualifying entry in list order wins, not the numerically lowest.
    const struct {
        std::string name;
        std::vector<AddressList::Entry> entries;
        std::string address;
    } cases[] = {
        {"empty list", {}, "zelk"},
        {"loopback only", {{AF_PACKET, ""}, {AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}}, "zelk"},
        {"all of 127/8 is loopback", {{AF_INET, "127.5.6.7"}}, "zelk"},
        {"IPv6 only", {{AF_INET, "127.0.0.1"}, {AF_INET6, "fd00::2"}, {AF_INET6, "fe80::1"}}, "zelk"},
        {"entry without an address", {{AF_INET, "none"}, {AF_INET, "10.0.0.5"}}, "10.0.0.5"},
        {"first in list order", {{AF_INET, "127.0.0.1"}, {AF_INET, "192.0.2.2"}, {AF_INET, "10.0.0.1"}}, "192.0.2.2"},
        {"mapped IPv6 address", {{AF_INET6, "fd00::2"}, {AF_INET6, "::ffff:198.51.100.7"}}, "198.51.100.7"},
        {"mapped loopback is loopback", {{AF_INET6, "::ffff:127.0.0.1"}, {AF_INET, "203.0.113.9"}}, "203.0.113.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AddressList list(c.entries);
        // Calls FirstIPv4Address on the hand-built list, so the host's own interfaces play no
        // part.
        EXPECT_EQ(FirstIPv4Address(list.head()), c.address);
    }
}

// The real interface list of a network namespace of our own: loopback alone
// gives "zelk", an address added to it is found.
TEST(HostIPAddress, ReadsTheHostsInterfaces) {
    // unshare(CLONE_NEWNET) moves this thread into a new, empty network namespace for the rest of
    // the process, and programs spawned later inherit it. It needs privilege, so where it is
    // refused the test is skipped rather than failed.
    if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace: " << std::strerror(errno);
    // A new namespace has only a loopback interface, down and without addresses, so the fallback
    // is expected.
    EXPECT_EQ(HostIPAddress(), "zelk");
    ASSERT_EQ(test::SpawnAndWait({"ip", "link", "set", "lo", "up"}, "", "", ""), 0);
    EXPECT_EQ(HostIPAddress(), "zelk");
    ASSERT_EQ(test::SpawnAndWait({"ip", "address", "add", "192.0.2.77/24", "dev", "lo"}, "", "", ""), 0);
    EXPECT_EQ(HostIPAddress(), "192.0.2.77");
}

}  // namespace
}  // namespace zelk::ops
