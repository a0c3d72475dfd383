/*
 * Checks the host-dependent package helpers. With the host facts set per case, it checks which
 * package manager, OpenJDK package and shipped NGINX, Erlang and RabbitMQ files are chosen. It
 * also checks how the installed version of a package is read from one shell pipeline, run through
 * a recording runner. Each case sets the facts before calling the helpers, and the fixture resets
 * the run values after each test.
 */
#include "ops/packages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/host_facts.h"
#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/run_values.h"

namespace zelk::ops {
namespace {

class PackagesTest : public ::testing::Test {
  protected:
    // Runs after every test, so that no test starts from values an earlier one left behind.
    void TearDown() override { test::ResetRunValues(); }
};

TEST_F(PackagesTest, ToolsAndShippedFilesFollowTheHostFacts) {
    // One row per host: the facts to set, and the five values the helpers must return for them.
    const struct {
        const char* host;
        HostFacts facts;
        const char *manager, *openjdk, *nginx, *erlang, *rabbitmq;
    } cases[] = {
        {"Red Hat 7",
         {.isRedHat = true, .osMajorVersion = "7"},
         "yum",
         "java-1.8.0-openjdk-headless",
         "./rpms/nginx-1.18.0-1.el7.ngx.x86_64.rpm",
         "./rpms/erlang-22.3.4.7-1.el7.x86_64.rpm",
         "./rpms/rabbitmq-server-3.8.3-1.el7.noarch.rpm"},
        {"Red Hat 8",
         {.isRedHat = true, .osMajorVersion = "8"},
         "yum",
         "java-1.8.0-openjdk-headless",
         "./rpms/nginx-1.18.0-1.el8.ngx.x86_64.rpm",
         "./rpms/erlang-22.3.4.10-1.el8.x86_64.rpm",
         "./rpms/rabbitmq-server-3.8.3-1.el8.noarch.rpm"},
        {"Red Hat without a major version",
         {.isRedHat = true},
         "yum",
         "java-1.8.0-openjdk-headless",
         "./rpms/nginx-1.18.0-1.el8.ngx.x86_64.rpm",
         "./rpms/erlang-22.3.4.10-1.el8.x86_64.rpm",
         "./rpms/rabbitmq-server-3.8.3-1.el8.noarch.rpm"},
        {"Ubuntu 16.04",
         {.osCodename = "xenial"},
         "apt-get",
         "openjdk-8-jdk-headless",
         "./pkgs/nginx_1.18.0-1~xenial_amd64.deb",
         "./pkgs/erlang-solutions_1.0_all.deb",
         "./pkgs/rabbitmq-server_3.8.3-1_all.deb"},
        {"Debian 10",
         {.osMajorVersion = "7", .osCodename = "bionic"},
         "apt-get",
         "openjdk-8-jdk-headless",
         "./pkgs/nginx_1.18.0-1~bionic_amd64.deb",
         "./pkgs/erlang-solutions_1.0_all.deb",
         "./pkgs/rabbitmq-server_3.8.3-1_all.deb"},
    };
    // A Red Hat host without a major version gets the el8 files. A host that is not Red Hat gets
    // its codename's NGINX file whatever its major version holds, as the last row's 7 shows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        SetHostFacts(c.facts);
        EXPECT_EQ(PackageManager(), c.manager);
        EXPECT_EQ(OpenJDKPackage(), c.openjdk);
        EXPECT_EQ(NginxPackageFile(), c.nginx);
        EXPECT_EQ(ErlangPackageFile(), c.erlang);
        EXPECT_EQ(RabbitMQPackageFile(), c.rabbitmq);
    }
}

TEST_F(PackagesTest, InstalledVersionComesFromTheFamilysListingPipeline) {
    const struct {
        const char* name;
        bool red_hat;
        RunResult listing;
        std::string pipeline, version;
    } cases[] = {
        {"Red Hat",
         true,
         {"nginx.x86_64   1:1.16.1-1.el7   @epel\n", Error()},
         "yum list nginx 2>&1|grep nginx",
         "1.16.1"},
        {"Ubuntu",
         false,
         {"esl-erlang/now 1:22.3.4.9-1 amd64 [installed,local]\n", Error()},
         "apt list esl-erlang --installed 2>&1|grep esl-erlang",
         "22.3.4.9"},
        {"no line listed", true, {"", Error("exit status 1")}, "yum list nginx 2>&1|grep nginx", ""},
        {"a line without a version",
         false,
         {"esl-erlang\n", Error()},
         "apt list esl-erlang --installed 2>&1|grep esl-erlang",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetHostFacts({.isRedHat = c.red_hat});
        test::RecordingRunner runner;
        // Every command gets the case's listing, so the pipeline text and the parsing are checked
        // without running yum or apt.
        runner.SetReply([&](const Command&) { return c.listing; });
        test::LogCapture capture;
        // The second argument names the package in the pipeline. The version drops the epoch
        // before the colon and the release after the hyphen, so 1:1.16.1-1.el7 gives 1.16.1. An
        // empty or versionless listing gives an empty string.
        EXPECT_EQ(InstalledPackageVersion("nginx", c.red_hat ? "nginx" : "esl-erlang"), c.version);
        EXPECT_EQ(runner.Argvs(), (std::vector<std::vector<std::string>>{{"sh", "-c", c.pipeline}}));
        // Neither a failing grep nor an unparsable line writes anything to the log.
        EXPECT_TRUE(capture.lines().empty());
    }
}

}  // namespace
}  // namespace zelk::ops
