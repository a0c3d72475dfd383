// NGINX removal and certificate clean-up against the recording runner:
// which programs run, what is logged at which level, which error comes back.
#include "install/nginx_remove.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/host_facts.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/run_values.h"

namespace zelk::install {
namespace {

using Argv = std::vector<std::string>;
using Argvs = std::vector<Argv>;
using Lines = std::vector<std::string>;

// Host facts for the two families: the Red Hat facts set isRedHat, while the Ubuntu facts give
// only a codename, and the tests expect the apt argv for them.
const ops::HostFacts kRedHat{.isRedHat = true, .osMajorVersion = "7"};
const ops::HostFacts kUbuntu{.osCodename = "bionic"};
// Each argv is compared whole, so "nginx*" must reach apt as one literal argument, with no shell
// to expand it.
const Argv kApt = {"apt", "autoremove", "--purge", "nginx*", "-y"};
const Argv kYum = {"yum", "autoremove", "-y", "nginx"};
const Argv kRm = {"rm", "-fr", "/etc/nginx"};
// Takes the nginx user out of the group passed to NginxRemove, which is "zelk" wherever this argv
// is expected.
const Argv kGpasswd = {"gpasswd", "-d", "nginx", "zelk"};

class NginxRemoveTest : public ::testing::Test {
  protected:
    // Host facts are set per test and kept between runs, so they are reset here to keep one test's
    // family out of the next.
    void TearDown() override { test::ResetRunValues(); }
};

TEST_F(NginxRemoveTest, RemovesPackageConfigurationAndGroupMembership) {
    // Each family is paired with its package-removal argv, and that argv's program name also
    // begins the first expected log line.
    for (const auto& [host, remove] : {std::pair{kUbuntu, kApt}, {kRedHat, kYum}}) {
        SCOPED_TRACE(remove[0]);
        ops::SetHostFacts(host);
        test::RecordingRunner runner;
        // From the expected log, every run answers "<program> out" with no error, so each output
        // line names the program that wrote it.
        runner.ReplyWithNames();
        test::LogCapture log;
        EXPECT_FALSE(NginxRemove("zelk").failed());
        // Package removal comes first, then the configuration directory, then the group
        // membership.
        EXPECT_EQ(runner.Argvs(), (Argvs{remove, kRm, kGpasswd}));
        // Every output is logged at debug, and only gpasswd is announced by a message of its own
        // before it runs.
        EXPECT_EQ(log.lines(), (Lines{"debug: " + remove[0] + " out", "debug: rm out",
                                      "debug: Removing nginx user from the zelk group", "debug: gpasswd out"}));
    }
}

TEST_F(NginxRemoveTest, ResultIsTheLastProgramsError) {
    // Cases read from the expected argvs: "root" and "" both skip gpasswd, and a failed package
    // removal stops every later run.
    const struct {
        const char* name;
        std::string group;
        const char* failing;  // the program that fails, "" for none
        Argvs argvs;
        Lines log;
        std::string error;
    } cases[] = {
        {"root group: no gpasswd", "root", "", {kApt, kRm}, {"debug: apt out", "debug: rm out"}, ""},
        {"empty group: no gpasswd", "", "", {kApt, kRm}, {"debug: apt out", "debug: rm out"}, ""},
        {"root group, rm fails",
         "root",
         "rm",
         {kApt, kRm},
         {"debug: apt out", "warning: rm out", "debug: rm out"},
         "exit status 9"},
        {"package removal fails: nothing else runs", "zelk", "apt", {kApt}, {"warning: apt out"}, "exit status 9"},
        {"rm fails, gpasswd succeeds",
         "zelk",
         "rm",
         {kApt, kRm, kGpasswd},
         {"debug: apt out", "warning: rm out", "debug: rm out", "debug: Removing nginx user from the zelk group",
          "debug: gpasswd out"},
         ""},
        {"gpasswd fails",
         "zelk",
         "gpasswd",
         {kApt, kRm, kGpasswd},
         {"debug: apt out", "debug: rm out", "debug: Removing nginx user from the zelk group",
          "warning: Failed to remove nginx user from the zelk group", "warning: gpasswd out"},
         "exit status 9"},
    };
    ops::SetHostFacts(kUbuntu);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingRunner runner;
        // Only the program named by failing answers "exit status 9"; "" matches no program, so in
        // that case every run succeeds.
        runner.SetReply([&](const ops::Command& command) {
            return ops::RunResult{command.program + " out",
                                  command.program == c.failing ? Error("exit status 9") : Error()};
        });
        test::LogCapture log;
        // The error is the last run's: rm's failure comes back when gpasswd is skipped, but is
        // dropped once gpasswd succeeds.
        EXPECT_EQ(NginxRemove(c.group).text(), c.error);
        EXPECT_EQ(runner.Argvs(), c.argvs);
        // A failing run logs its output at warning, and rm logs it once more at debug, as the
        // expected lines show.
        EXPECT_EQ(log.lines(), c.log);
    }
}

// The certificate and the DH parameters go in one rm, and the key goes in a second rm whose
// directory follows the family.
TEST_F(NginxRemoveTest, CleanupDeletesCertificateParametersAndTheFamilysKey) {
    for (const auto& [host, key] : {std::pair{kUbuntu, "/etc/ssl/private/nrvl-zelk-self-signed.key"},
                                    {kRedHat, "/etc/pki/tls/private/nrvl-zelk-self-signed.key"}}) {
        SCOPED_TRACE(key);
        ops::SetHostFacts(host);
        test::RecordingRunner runner;
        runner.ReplyWithNames();
        test::LogCapture log;
        // Success logs nothing at all, not even the programs' outputs.
        EXPECT_FALSE(NginxCleanup().failed());
        EXPECT_EQ(runner.Argvs(),
                  (Argvs{{"rm", "-f", "/etc/ssl/certs/nrvl-zelk-self-signed.crt", "/etc/ssl/certs/dhparam.pem"},
                         {"rm", "-f", key}}));
        EXPECT_TRUE(log.lines().empty());
    }
}

// Cleanup keeps going after a failed rm, logs every failure, and returns only the second run's
// error.
TEST_F(NginxRemoveTest, CleanupReturnsOnlyTheKeyDeletionsError) {
    const struct {
        const char* name;
        int failing;  // which rm run fails (1, 2), 3 for both
        Lines log;
        std::string error;
    } cases[] = {
        {"certificate deletion fails", 1, {"warning: rm 1 out", "warning: exit status 1"}, ""},
        {"key deletion fails", 2, {"warning: rm 2 out", "warning: exit status 2"}, "exit status 2"},
        {"both fail",
         3,
         {"warning: rm 1 out", "warning: exit status 1", "warning: rm 2 out", "warning: exit status 2"},
         "exit status 2"},
    };
    ops::SetHostFacts(kUbuntu);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingRunner runner;
        // Counts runs, so the reply can tell the certificate rm (1) from the key rm (2); with
        // failing 2, run 1 succeeds and run 2 answers "exit status 2".
        int run = 0;
        runner.SetReply([&](const ops::Command&) {
            ++run;
            // A failing value of 3 makes both runs fail.
            const bool fails = c.failing == run || c.failing == 3;
            return ops::RunResult{"rm " + std::to_string(run) + " out",
                                  fails ? Error("exit status " + std::to_string(run)) : Error()};
        });
        test::LogCapture log;
        // When only the certificate rm fails, its output and error are logged as warnings but the
        // result is empty.
        EXPECT_EQ(NginxCleanup().text(), c.error);
        // Both rm runs happen, whichever of them fails.
        EXPECT_EQ(runner.calls().size(), 2u);
        EXPECT_EQ(log.lines(), c.log);
    }
}

}  // namespace
}  // namespace zelk::install
