// The -V listing, in a sandbox: the host check at its end reads
// /etc/os-release and runs the pkill stand-in.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ops/artifacts.h"
#include "ops/logger.h"
#include "support/log_capture.h"
#include "support/run_values.h"
#include "support/sandbox.h"
#include "support/spawn.h"
#include "support/work_dir.h"

namespace zelk::ops {
namespace {

namespace fs = std::filesystem;

// Log lines on standard output as "level: message", so that their place
// among the printed lines shows.
class InlineFormatter final : public LogFormatter {
  public:
    // Appends to out rather than replacing it, and ends each entry with a newline, so a log line
    // sits as one whole line inside the captured standard output.
    void Format(const LogEntry& entry, std::string& out) const override {
        out += LevelName(entry.level);
        out += ": " + entry.message + "\n";
    }
};

class PrintVersionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the names matter, since each file is written empty. launcher_vk has two versions
        // here, 2.0.1-17 and 2.1.0, and kListing shows only 2.1.0 for it.
        for (const char* name :
             {"archives_vk-2.0.tar.gz", "azure_log_fwd_vk-1.1.tar.gz", "café_vk-1.0.tar.gz",
              "launcher_vk-2.0.1-17.tar.gz", "launcher_vk-2.1.0.tar.gz", "logback_vk-1.4.tar.gz",
              "logger_vk-1.2.tar.gz", "openc2_vk-0.9.tar.gz", "repo_vk-1.0.tar.gz",
              "a_rather_long_database_col_vk-2023.10.01-build7.tar.gz", "syslog_col_vk-1.0.tar.gz"}) {
            test::Spit(fs::path("artifacts") / name, "");
        }
        fs::create_directories("pkgs");
        // The listing is read here, once. A test that changes the artifacts directory must call
        // ListArtifacts again, as EmptyGroupsShowTheirTitlesOnly does.
        ListArtifacts();
        // Log lines go to standard output so that Print captures them in order among the printed
        // rows. restore_ puts the earlier logger back afterwards.
        standardLogger().SetFormatter(std::make_shared<InlineFormatter>());
        standardLogger().SetWriter(StreamWriter(stdout));
    }
    void TearDown() override { test::ResetRunValues(); }

    // Only standard output is captured, and only while PrintVersions runs.
    static std::string Print() {
        ::testing::internal::CaptureStdout();
        PrintVersions();
        return ::testing::internal::GetCapturedStdout();
    }

    test::ScopedWorkDir work_;
    test::LogCapture restore_;  // puts the starting logger back afterwards
};

// Group titles are padded to ten characters, the width of Collectors and Forwarders. The listing
// ends with an empty line, and the host check's lines follow it.
constexpr const char* kListing =
    "\tName                      Version\n"
    "Core      \n"
    "\tarchives_vk                   2.0\n"
    "\tlauncher_vk                 2.1.0\n"
    "\tlogback_vk                    1.4\n"
    "\tlogger_vk                     1.2\n"
    "\trepo_vk                       1.0\n"
    "Others    \n"
    "\tcafé_vk                       1.0\n"
    "\topenc2_vk                     0.9\n"
    "Collectors\n"
    "\ta_rather_long_database_col_vk 2023.10.01-build7\n"
    "\tsyslog_col_vk                 1.0\n"
    "Forwarders\n"
    "\tazure_log_fwd_vk              1.1\n"
    "\n";

TEST_F(PrintVersionsTest, SupportedHost) {
    EXPECT_EQ(Print(), std::string(kListing) + "Supported OS: Ubuntu 18.04.6 LTS (Bionic Beaver)\n");
}

// The error line appears after the listing's empty line and before the Unsupported OS line, so the
// host check runs only once the whole listing has been printed.
TEST_F(PrintVersionsTest, RefusedHostAfterTheWholeListing) {
    test::Spit("/etc/os-release", test::Slurp(test::SourceDir() / "tests/sandbox/fixtures/os-release/ubuntu-20.04"));
    EXPECT_EQ(Print(), std::string(kListing) +
                           "error: Unsupported Ubuntu version. Zelk Installer supports Ubuntu 16.04 and 18.04\n"
                           "Unsupported OS: linux amd64\n");
}

// With no artifacts listed, all four group titles still print, each with no rows under it.
TEST_F(PrintVersionsTest, EmptyGroupsShowTheirTitlesOnly) {
    fs::remove_all("artifacts");
    ListArtifacts();
    EXPECT_EQ(Print(),
              "\tName                      Version\n"
              "Core      \n"
              "Others    \n"
              "Collectors\n"
              "Forwarders\n"
              "\n"
              "Supported OS: Ubuntu 18.04.6 LTS (Bionic Beaver)\n");
}

}  // namespace
}  // namespace zelk::ops
