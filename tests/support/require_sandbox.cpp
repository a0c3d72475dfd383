// Linked into every test binary that must run inside a sandbox: such tests
// write /etc/hosts, /etc/environment, users and CA bundles, so run directly
// on a real host they would change it. Refuse before any case runs.
#include <gtest/gtest.h>

#include <filesystem>

namespace {

class RequireSandbox final : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!std::filesystem::exists("/run/standin/bin/systemctl")) {
            GTEST_FAIL() << "this test changes host files and runs only inside the test sandbox; run it through ctest";
        }
    }
};

[[maybe_unused]] ::testing::Environment* const kRequireSandbox =
    ::testing::AddGlobalTestEnvironment(new RequireSandbox);

}  // namespace
