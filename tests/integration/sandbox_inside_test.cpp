// Runs inside a sandbox started by CTest: code under test may write the
// host's fixed paths, and the test reads them back directly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/sandbox.h"
#include "support/spawn.h"

namespace zelk::test {
namespace {

using ::testing::HasSubstr;

TEST(InsideSandbox, FixedHostPathsAreTheSandboxes) {
    ASSERT_TRUE(std::filesystem::exists("/run/standin/bin/systemctl"));
    EXPECT_THAT(Slurp("/etc/os-release"), HasSubstr("\nID=\"centos\"\n"));
    EXPECT_EQ(Slurp("/etc/environment"), "");
    Spit("/etc/environment", "NRVL_HOME=/opt/norvalis/zelk\n");
    EXPECT_EQ(Slurp("/etc/environment"), "NRVL_HOME=/opt/norvalis/zelk\n");
    EXPECT_EQ(::geteuid(), 0u);
}

TEST(InsideSandbox, StandInsAreRecordedAtTheRoot) {
    StandIns standins;
    standins.AddRule({.program = "getenforce", .output = "Enforcing\n"});
    int status = 0;
    EXPECT_EQ(SpawnCapture({"getenforce"}, status), "Enforcing\n");
    EXPECT_EQ(status, 0);
    ASSERT_EQ(standins.Calls("getenforce").size(), 1u);
}

}  // namespace
}  // namespace zelk::test
