// The sandbox itself: every host-changing test relies on these properties.
#include "support/sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/package.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Returns only the direct entries' file names, sorted, because directory_iterator gives no fixed
// order; two listings of the same directory then compare equal only when they hold the same names.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The host's own files are read before the sandbox exists, so the checks at the end compare the
// host after the run with the host before it.
TEST(Sandbox, HostChangesStayInsideTheSandbox) {
    const std::string host_passwd = Slurp("/etc/passwd");
    const std::string host_environment = Slurp("/etc/environment");
    const auto host_units = Listing("/usr/lib/systemd/system");

    Sandbox sandbox("rhel-7.4");
    // The steps are joined with &&, so the first one that fails skips the rest and leaves a
    // non-zero status.
    RunOutcome r = sandbox.Run({"sh", "-c",
                                "echo NRVL_HOME=/opt/norvalis/zelk >> /etc/environment && "
                                "useradd -rUs /usr/sbin/nologin zelk && "
                                "printf '[Unit]\\n' > /lib/systemd/system/launcher_vk.service && "
                                "systemctl daemon-reload"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    EXPECT_EQ(sandbox.ReadFile("/etc/environment"), "NRVL_HOME=/opt/norvalis/zelk\n");
    // The system account that useradd -r makes inside the sandbox is expected at uid and gid 999,
    // and its group line must match.
    EXPECT_THAT(sandbox.ReadFile("/etc/passwd"), HasSubstr("\nzelk:x:999:999::/home/zelk:/usr/sbin/nologin\n"));
    EXPECT_THAT(sandbox.ReadFile("/etc/group"), HasSubstr("\nzelk:x:999:\n"));
    // A unit written to /lib/systemd/system inside the sandbox is read on the host side from
    // units/ under the sandbox directory.
    EXPECT_EQ(Slurp(sandbox.dir() / "units/launcher_vk.service"), "[Unit]\n");
    EXPECT_THAT(sandbox.standins().Argvs("systemctl"), ElementsAre(ElementsAre("daemon-reload")));

    // Each host file and the host's unit list must match what was read before the run.
    EXPECT_EQ(Slurp("/etc/passwd"), host_passwd);
    EXPECT_EQ(Slurp("/etc/environment"), host_environment);
    EXPECT_EQ(Listing("/usr/lib/systemd/system"), host_units);
}

TEST(Sandbox, UsrIsReadOnly) {
    Sandbox sandbox;
    RunOutcome r = sandbox.Run({"touch", "/usr/zelk-probe"});
    EXPECT_NE(r.status, 0);
    // The write fails on a read-only mount, not on a missing permission, and nothing appears on
    // the host either.
    EXPECT_THAT(r.err, HasSubstr("Read-only file system"));
    EXPECT_FALSE(fs::exists("/usr/zelk-probe"));
}

// A build under /tmp stays visible to a run that gives /tmp a file system
// of its own, whatever order the options come in.
TEST(Sandbox, AFileSystemOfItsOwnHidesTheSandboxsFilesButNotABoundHostPath) {
    Sandbox sandbox;
    sandbox.WriteFile("/tmp/sandbox-file", "sandbox\n");
    TempDir host;
    Spit(host.path() / "host-file", "host\n");
    // This starts at -1, not 0, so the status check below passes only when SpawnCapture stores 0.
    int status = -1;
    // The sandbox script is called directly so the --bind and --tmpfs options can be given in this
    // order.
    const std::string out = SpawnCapture(
        {SandboxScript().string(), "run", sandbox.dir().string(), "--bind", host.path().string(), "--tmpfs", "/tmp",
         "--", "sh", "-c", "cat " + host / "host-file" + "; test -e /tmp/sandbox-file || echo hidden"},
        status);
    EXPECT_EQ(status, 0);
    // "host" comes from cat through the bound path; "hidden" comes from the test -e that fails
    // because the fresh /tmp lacks the sandbox's file.
    EXPECT_EQ(out, "host\nhidden\n");
}

TEST(Sandbox, OsReleaseFixtureReplacesTheHostLink) {
    Sandbox sandbox("debian-10");
    // The debian-10 fixture's os-release names the codename buster.
    RunOutcome r = sandbox.Run({"grep", "^VERSION_CODENAME=", "/etc/os-release"});
    EXPECT_EQ(r.out, "VERSION_CODENAME=buster\n");
    // SetOs swaps the fixture in the same sandbox, and ReadFile sees the new one.
    sandbox.SetOs("fedora");
    EXPECT_THAT(sandbox.ReadFile("/etc/os-release"), HasSubstr("\nID=fedora\n"));
}

TEST(Sandbox, ChosenStandInCallFailsWithItsOutput) {
    Sandbox sandbox;
    sandbox.standins().AddRule({.program = "systemctl", .call = 3, .exit = 1, .output = "X\n", .error_output = "Y\n"});
    RunOutcome r = sandbox.Run({"sh", "-c",
                                "systemctl stop a; echo \"1:$?\"; systemctl stop b; echo \"2:$?\"; "
                                "systemctl stop c; echo \"3:$?\"; systemctl stop d; echo \"4:$?\""});
    EXPECT_EQ(r.status, 0);
    // Only the third call prints X on stdout before its echo line, and it exits 1; the fourth is
    // back to 0.
    EXPECT_EQ(r.out, "1:0\n2:0\nX\n3:1\n4:0\n");
    EXPECT_EQ(r.err, "Y\n");
}

TEST(Sandbox, RuleMatchesByArguments) {
    Sandbox sandbox;
    sandbox.standins().AddRule(
        {.program = "java", .contains = "-version", .exit = 0, .error_output = "openjdk version \"1.8.0_392\"\n"});
    sandbox.standins().AddRule({.program = "pkill", .exit = 2, .output = "pkill: bad\n"});
    // The first rule's contains matches -version, and the output goes to stderr as error_output.
    EXPECT_EQ(sandbox.Run({"java", "-version"}).err, "openjdk version \"1.8.0_392\"\n");
    EXPECT_EQ(sandbox.Run({"java", "-jar", "x.jar"}).err, "");
    // The pkill rule has no contains, so it matches these arguments and any others.
    RunOutcome r = sandbox.Run({"pkill", "--full", "/usr/bin/unattended-upgrade"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "pkill: bad\n");
}

// A program that shows what it was given: after the rule's output, its
// arguments, then its environment sorted by name, each on a line.
TEST(Sandbox, EchoingRulePrintsArgumentsThenEnvironment) {
    Sandbox sandbox;
    sandbox.standins().AddRule(
        {.program = "rabbitmqctl", .exit = 2, .output = "X\n", .error_output = "Y\n", .echo = true});
    // env -i clears the environment, so the echoed environment holds just these three variables.
    RunOutcome r = sandbox.Run({"env", "-i", "LANG=C.UTF-8", "b_pass=it's \"q\"", "A=1", "/run/standin/bin/rabbitmqctl",
                                "add_user", "zelk", "p a$s\\"});
    EXPECT_EQ(r.status, 2);
    // In byte order, A=1 and LANG sort before b_pass. Spaces, $, backslashes and quotes come out
    // as given.
    EXPECT_EQ(r.out, "X\nadd_user\nzelk\np a$s\\\nA=1\nLANG=C.UTF-8\nb_pass=it's \"q\"\n");
    EXPECT_EQ(r.err, "Y\n");
}

TEST(Sandbox, CallLogKeepsArgumentsWorkingDirectoryAndAskedEnvironment) {
    Sandbox sandbox;
    // Only the named variables are logged. One that is unset at the call is kept as nullopt, not
    // as an empty string.
    sandbox.standins().RecordEnv({"NRVL_HOME", "UNSET_ONE"});
    RunOutcome r = sandbox.Run({"apt-add-repository", "deb http://x/ buster main", "it's \"quoted\"", "two\nlines", ""},
                               {.cwd = "/tmp", .env = {"NRVL_HOME=/opt/a b"}});
    ASSERT_EQ(r.status, 0) << r.err;
    auto calls = sandbox.standins().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "apt-add-repository");
    EXPECT_EQ(calls[0].call, 1);
    // Spaces, quotes, a newline and an empty argument all survive the call log unchanged.
    EXPECT_THAT(calls[0].argv, ElementsAre("deb http://x/ buster main", "it's \"quoted\"", "two\nlines", ""));
    EXPECT_EQ(calls[0].cwd, "/tmp");
    EXPECT_EQ(calls[0].env.at("NRVL_HOME"), "/opt/a b");
    EXPECT_EQ(calls[0].env.at("UNSET_ONE"), std::nullopt);
}

TEST(Sandbox, SystemctlByAbsolutePathIsTheStandIn) {
    if (!fs::exists("/usr/bin/systemctl")) GTEST_SKIP() << "the host has no /usr/bin/systemctl to cover";
    Sandbox sandbox;
    EXPECT_EQ(sandbox.Run({"/usr/bin/systemctl", "is-active", "nginx"}).status, 0);
    // A call by absolute path is logged under the bare program name.
    EXPECT_THAT(sandbox.standins().Argvs("systemctl"), ElementsAre(ElementsAre("is-active", "nginx")));
}

TEST(Sandbox, UnprivilegedUser) {
    Sandbox sandbox;
    RunOutcome r = sandbox.Run({"id", "-u"}, {.uid = 1000});
    EXPECT_EQ(r.out, "1000\n");
}

TEST(Sandbox, StandardInputReachesTheProgram) {
    Sandbox sandbox;
    EXPECT_EQ(sandbox.Run({"cat"}, {.input = "yes\n"}).out, "yes\n");
}

TEST(PackageBuilder, SampleCarriesTheFamilyDirectoryAndArchives) {
    Sandbox sandbox;
    // Host gives the builder the host-side path of the sandbox's /root/pkg, so the files it writes
    // appear there inside the sandbox.
    PackageBuilder(sandbox.Host("/root/pkg"))
        .Sample(Family::kUbuntu)
        .Artifact("x_vk-1.0.tar.gz", {{"bin/run.sh", "#!/bin/sh\n"}});
    EXPECT_TRUE(sandbox.Exists("/root/pkg/pkgs"));
    EXPECT_FALSE(sandbox.Exists("/root/pkg/rpms"));
    EXPECT_EQ(sandbox.ReadFile("/root/pkg/zelk.yaml"), kSampleZelkYaml);
    RunOutcome r = sandbox.Run({"tar", "-tvzf", "artifacts/x_vk-1.0.tar.gz"}, {.cwd = "/root/pkg"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The listing must show the script's entry as rwxr-xr-x, so Artifact is expected to store it
    // as executable.
    EXPECT_THAT(r.out, HasSubstr("-rwxr-xr-x"));
    EXPECT_THAT(r.out, HasSubstr(" bin/run.sh\n"));
    // This archive is not built by Artifact above, so it must come from Sample.
    EXPECT_EQ(sandbox.Run({"tar", "-tzf", "artifacts/launcher_vk-2.0.1-17.tar.gz"}, {.cwd = "/root/pkg"}).status, 0);
}

}  // namespace
}  // namespace zelk::test
