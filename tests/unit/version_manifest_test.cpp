#include "ops/version_manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ops/artifacts.h"
#include "ops/host_facts.h"
#include "support/file_mode.h"
#include "support/log_capture.h"
#include "support/spawn.h"
#include "support/work_dir.h"

namespace zelk::ops {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SaveVersionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetHostFacts({.osName = "Ubuntu", .osVersion = "18.04.6 LTS (Bionic Beaver)"});
        SetArtifactFiles({});
        fs::create_directories("home/portal_vk");
    }
    void TearDown() override { SetHostFacts({}); }

    test::ScopedWorkDir work_;
    test::UmaskScope mask_{022};
    test::LogCapture log_;
    const std::string path_ = "home/portal_vk/zelk.json";
    // The installed copy, as the installation directory reaches it.
    const FileBelow file_{"home", "portal_vk/zelk.json"};
};

TEST_F(SaveVersionsTest, InstalledCopyOfAFullPackage) {
    test::Spit("zelk.json", R"({
  "version": "3.2.0",
  "build": 17,
  "ratio": 2.50,
  "big": 1e21,
  "name": "<a&b>",
  "core": "replaced",
  "extra": {"list": [1, "x"], "empty": []}
}
)");
    for (const char* name : {"archives_vk-2.0.tar.gz", "azure_log_fwd_vk-1.1.tar.gz", "launcher_vk-2.0.1-17.tar.gz",
                             "launcher_vk-2.1.0.tar.gz", "logback_vk-1.4.tar.gz", "logger_vk-1.2.tar.gz",
                             "openc2_vk-0.9.tar.gz", "repo_vk-1.0.tar.gz", "syslog_col_vk-1.0.tar.gz"}) {
        test::Spit(fs::path("artifacts") / name, "");
    }
    ListArtifacts();

    ASSERT_FALSE(SaveVersions(file_).failed());
    EXPECT_EQ(test::Slurp(path_), R"json({
    "big": 1e+21,
    "build": 17,
    "collectors": {
        "syslog_col_vk": "1.0"
    },
    "core": {
        "archives_vk": "2.0",
        "launcher_vk": "2.1.0",
        "logback_vk": "1.4",
        "logger_vk": "1.2",
        "repo_vk": "1.0",
        "stats_vk": ""
    },
    "extra": {
        "empty": [],
        "list": [
            1,
            "x"
        ]
    },
    "forwarders": {
        "azure_log_fwd_vk": "1.1"
    },
    "name": "\u003ca\u0026b\u003e",
    "openc2": true,
    "os_release": {
        "name": "Ubuntu",
        "version": "18.04.6 LTS (Bionic Beaver)"
    },
    "others": {
        "openc2_vk": "0.9"
    },
    "ratio": 2.5,
    "version": "3.2.0"
})json");
    EXPECT_EQ(test::ModeOf(path_), 0644u);
    EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(SaveVersionsTest, NewCopyIsReadableByAllLessTheMask) {
    test::Spit("zelk.json", R"({"version": "3.2.0"})");
    for (mode_t mask : {0000, 0027}) {
        test::UmaskScope scope(mask);
        fs::remove(path_);
        ASSERT_FALSE(SaveVersions(file_).failed());
        EXPECT_EQ(test::ModeOf(path_), 0644u & ~mask) << mask;
    }
}

TEST_F(SaveVersionsTest, PackageWithOnlyAVersionAndNoArtifacts) {
    test::Spit("zelk.json", R"({"version": "3.2.0", "openc2": "kept"})");
    ListArtifacts();
    // An existing copy is rewritten and keeps its mode.
    test::Spit(path_, "older and longer content than the new one will be, or so", 0600);

    ASSERT_FALSE(SaveVersions(file_).failed());
    EXPECT_EQ(test::Slurp(path_), R"json({
    "collectors": {},
    "core": {
        "archives_vk": "",
        "launcher_vk": "",
        "logback_vk": "",
        "logger_vk": "",
        "repo_vk": "",
        "stats_vk": ""
    },
    "forwarders": {},
    "openc2": "kept",
    "os_release": {
        "name": "Ubuntu",
        "version": "18.04.6 LTS (Bionic Beaver)"
    },
    "others": {},
    "version": "3.2.0"
})json");
    EXPECT_EQ(test::ModeOf(path_), 0600u);
}

TEST_F(SaveVersionsTest, UnreadableOrUndecodablePackageCopyWritesNothing) {
    const std::string deep =
        "{\"version\": \"3.2.0\", \"x\": " + std::string(20000, '[') + std::string(20000, ']') + "}";
    const struct {
        const char* content;  // nullptr: no zelk.json
        const char* log_line;
        const char* error;  // "" = any parser text
    } cases[] = {
        {nullptr, "error: Unable to read version file: zelk.json", "open zelk.json: no such file or directory"},
        {"", "error: Unable to decode version file: zelk.json", ""},
        {"{\"version\": ", "error: Unable to decode version file: zelk.json", ""},
        {"[\"3.2.0\"]", "error: Unable to decode version file: zelk.json",
         "the version file holds an array, not an object"},
        {"null", "error: Unable to decode version file: zelk.json", "the version file holds a null, not an object"},
        {deep.c_str(), "error: Unable to decode version file: zelk.json",
         "parse error at line 1, column 526: nesting deeper than 500 levels"},
    };
    for (const auto& c : cases) {
        fs::remove("zelk.json");
        if (c.content != nullptr) test::Spit("zelk.json", c.content);
        log_.Clear();
        Error err = SaveVersions(file_);
        ASSERT_TRUE(err.failed()) << (c.content ? c.content : "<none>");
        if (*c.error != '\0') {
            EXPECT_EQ(err.text(), c.error);
        }
        EXPECT_THAT(log_.lines(), ElementsAre(c.log_line));
        EXPECT_FALSE(fs::exists(path_));
    }
}

TEST_F(SaveVersionsTest, MissingDirectoryIsReturnedWithoutALogLine) {
    test::Spit("zelk.json", R"({"version": "3.2.0"})");
    Error err = SaveVersions({"nowhere", "portal_vk/zelk.json"});
    EXPECT_EQ(err.text(), "open nowhere/portal_vk/zelk.json: no such file or directory");
    EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST(GetZelkVersion, VersionOrUnknownWithAWarning) {
    test::ScopedWorkDir work;
    const struct {
        const char* content;  // nullptr: no file
        const char* version;
        const char* warning;  // "" = none; "*" = any reader text
    } cases[] = {
        {R"({"name": "Norvalis Zelk", "version": "3.2.0"})", "3.2.0", ""},
        {"{\n  \"version\": \"3.2.0-17\",\n  \"core\": {\"launcher_vk\": \"2.0\"},\n  \"list\": [1, 2]\n}\n",
         "3.2.0-17", ""},
        {R"({"version": 2.50})", "2.50", ""},
        {R"({"version": "null"})", "null", ""},
        {"version: 1.3.0\n", "1.3.0", ""},
        {nullptr, "Unknown", "warning: open zelk.json: no such file or directory"},
        {R"({"name": "Norvalis Zelk"})", "Unknown", "warning: Missing version"},
        {R"({"version": null})", "Unknown", "warning: Missing version"},
        {R"({"version": ""})", "Unknown", "warning: Missing version"},
        {"", "Unknown", "warning: Missing version"},
        {R"({"version": {"major": 3}})", "Unknown", "*"},
        {R"(["3.2.0"])", "Unknown", "*"},
        {R"({"version": "3.2.0")", "Unknown", "*"},
    };
    for (const auto& c : cases) {
        fs::remove("zelk.json");
        if (c.content != nullptr) test::Spit("zelk.json", c.content);
        test::LogCapture log;
        EXPECT_EQ(GetZelkVersion("zelk.json"), c.version) << (c.content ? c.content : "<none>");
        if (*c.warning == '\0') {
            EXPECT_THAT(log.lines(), IsEmpty());
        } else if (*c.warning == '*') {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_TRUE(log.lines()[0].starts_with("warning: ")) << log.lines()[0];
        } else {
            EXPECT_THAT(log.lines(), ElementsAre(c.warning));
        }
    }
}

}  // namespace
}  // namespace zelk::ops
