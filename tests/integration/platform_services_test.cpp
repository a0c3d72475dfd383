// Runs inside a sandbox: the core services are unpacked by the real tar into
// /opt and their units written to the sandbox's unit directory, where the
// real systemd-analyze checks them.
#include "install/platform_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ops/artifacts.h"
#include "ops/host_facts.h"
#include "support/file_mode.h"
#include "support/log_capture.h"
#include "support/package.h"
#include "support/run_values.h"
#include "support/spawn.h"
#include "support/temp_dir.h"
#include "support/work_dir.h"

namespace zelk::install {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// With a trailing "/": every path made from it must still be clean.
const std::string kHome = "/opt/norvalis/zelk/";
const std::string kOwner = "zelk";

const std::string kLogbackUnit = R"(
[Unit]
Description=Zelk Log Collector
After=syslog.target network.target

[Service]
Type=simple
User=zelk
WorkingDirectory=/opt/norvalis/zelk/logback_vk-1.4.2
ExecStart=/opt/norvalis/zelk/logback_vk-1.4.2/bin/logback_vk -c /opt/norvalis/zelk/logback_vk-1.4.2/etc/startup.json
Restart=on-failure
EnvironmentFile=/etc/environment

[Install]
WantedBy=multi-user.target
)";

const std::string kSchemaBrowserUnit = R"(
[Unit]
Description=Ivro Schema WEB Server
After=syslog.target network.target

[Service]
Type=simple
User=zelk
WorkingDirectory=/opt/norvalis/zelk/schema_vk-2.1.0
Environment="PORT=4000"
Environment="RELEASE_NODE=ivro_schema"
Environment="SCHEMA_PATH=/ivro-schema"
Environment="SCHEMA_DIR=/opt/norvalis/zelk/event_schema/data"
ExecStart=/opt/norvalis/zelk/schema_vk-2.1.0/bin/schema start
Restart=on-failure

[Install]
WantedBy=multi-user.target
)";

struct TreeFile {
    std::string path;
    std::string content;
    unsigned mode = 0644;
};

// artifacts/<file_name> holding programs: the package builder makes only
// "*.sh" files executable, and systemd refuses a unit whose program is not.
void ProgramArchive(const std::string& file_name, const std::vector<TreeFile>& files) {
    test::TempDir tree;
    std::vector<std::string> argv = {"tar", "-czf", (fs::current_path() / "artifacts" / file_name).string(), "-C",
                                     tree.path().string()};
    for (const auto& file : files) {
        test::Spit(tree.path() / file.path, file.content, file.mode);
        argv.push_back(file.path);
    }
    fs::create_directories("artifacts");
    ASSERT_EQ(test::SpawnAndWait(argv, "", "", ""), 0) << file_name;
}

void LogbackArchive(const std::string& top = "logback_vk-1.4.2") {
    ProgramArchive("logback_vk-1.4.2.tar.gz", {{top + "/bin/logback_vk", "#!/bin/sh\nexec sleep infinity\n", 0755},
                                               {top + "/etc/startup.json", "{}\n"}});
}

void SchemaBrowserArchives() {
    ProgramArchive("schema_centos_7-2.0.0.tar.gz", {{"bin/schema", "#!/bin/sh\necho centos\n", 0755}});
    ProgramArchive("schema_ubuntu_18-2.1.0.tar.gz",
                   {{"bin/schema", "#!/bin/sh\nexec sleep infinity\n", 0755}, {"lib/schema.beam", "beam\n"}});
}

class PlatformServicesTest : public ::testing::Test {
  protected:
    void SetUp() override { ops::SetHostFacts({.osName = "Ubuntu", .osVersion = "18.04", .osTag = "ubuntu_18"}); }
    void TearDown() override { test::ResetRunValues(); }

    // The package's listing, taken after the archives are made.
    static void List() { ops::ListArtifacts(); }

    test::ScopedWorkDir work_;
    test::UmaskScope mask_{022};
    test::PackageBuilder package_{fs::current_path()};
    test::LogCapture log_;
};

// --- Portal ---

void PortalArchives(test::PackageBuilder& package, bool schema, bool data) {
    package.Artifact("portal_vk-3.2.0.tar.gz", {{"index.html", "<html>portal</html>\n"}, {"css/site.css", "body{}\n"}});
    if (schema) package.Artifact("event_schema-3.2.0.tar.gz", {{"schemas/event.json", "{\"schema\":1}\n"}});
    if (data) package.Artifact("event_schema_data-3.1.0.tar.gz", {{"records.json", "[]\n"}});
}

TEST_F(PlatformServicesTest, PortalUnpacksThreeArchivesIntoTheirDirectories) {
    PortalArchives(package_, true, true);
    List();

    ASSERT_FALSE(Portal(kHome));

    EXPECT_EQ(test::Slurp("/opt/norvalis/zelk/portal_vk/index.html"), "<html>portal</html>\n");
    EXPECT_EQ(test::Slurp("/opt/norvalis/zelk/portal_vk/css/site.css"), "body{}\n");
    EXPECT_EQ(test::Slurp("/opt/norvalis/zelk/event_schema/schemas/event.json"), "{\"schema\":1}\n");
    EXPECT_EQ(test::Slurp("/opt/norvalis/zelk/event_schema/data/records.json"), "[]\n");
    EXPECT_FALSE(fs::exists("/opt/norvalis/zelk/event_schema/records.json"));
    for (const char* dir : {"/opt/norvalis", "/opt/norvalis/zelk", "/opt/norvalis/zelk/portal_vk",
                            "/opt/norvalis/zelk/event_schema", "/opt/norvalis/zelk/event_schema/data"}) {
        EXPECT_EQ(test::ModeOf(dir), 0755u) << dir;
    }
    EXPECT_EQ(log_.lines(),
              (Lines{"info:   portal_vk version 3.2.0", "info:   event_schema version 3.2.0",
                     "debug: Creating /opt/norvalis/zelk/portal_vk",
                     "debug: Extracting artifacts/portal_vk-3.2.0.tar.gz to /opt/norvalis/zelk/portal_vk",
                     "debug: css/site.css\nindex.html\n", "debug: Creating /opt/norvalis/zelk/event_schema",
                     "debug: Extracting artifacts/event_schema-3.2.0.tar.gz to "
                     "/opt/norvalis/zelk/event_schema",
                     "debug: schemas/event.json\n",
                     "debug: Extracting artifacts/event_schema_data-3.1.0.tar.gz to "
                     "/opt/norvalis/zelk/event_schema/data",
                     "debug: records.json\n"}));
}

// "event_schema" is also the beginning of "event_schema_data".
TEST_F(PlatformServicesTest, PortalWithoutTheSchemaArchiveUnpacksTheDataArchiveTwice) {
    PortalArchives(package_, false, true);
    List();

    ASSERT_FALSE(Portal(kHome));

    EXPECT_EQ(test::Slurp("/opt/norvalis/zelk/event_schema/records.json"), "[]\n");
    EXPECT_EQ(test::Slurp("/opt/norvalis/zelk/event_schema/data/records.json"), "[]\n");
    EXPECT_THAT(log_.lines(), testing::IsSupersetOf({"info:   event_schema version 3.1.0",
                                                     "debug: Extracting artifacts/event_schema_data-3.1.0.tar.gz to "
                                                     "/opt/norvalis/zelk/event_schema"}));
}

TEST_F(PlatformServicesTest, PortalLooksEveryArchiveUpBeforeMakingAnything) {
    struct Case {
        const char* name;
        bool portal, schema, data;
        const char* error;
        Lines lines;
    };
    const Case cases[] = {
        {"no portal", false, true, true, "Can not find artifact for portal_vk", {}},
        {"no event schema data",
         true,
         true,
         false,
         "Can not find artifact for event_schema_data",
         {"info:   portal_vk version 3.2.0", "info:   event_schema version 3.2.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("artifacts");
        if (c.portal) PortalArchives(package_, c.schema, c.data);
        if (!c.portal) package_.Artifact("event_schema-3.2.0.tar.gz").Artifact("event_schema_data-3.1.0.tar.gz");
        List();
        log_.Clear();

        EXPECT_EQ(Portal(kHome).text(), c.error);
        EXPECT_EQ(log_.lines(), c.lines);
        EXPECT_FALSE(fs::exists("/opt/norvalis"));
    }
}

TEST_F(PlatformServicesTest, PortalStopsAtAnArchiveTarCannotRead) {
    PortalArchives(package_, false, true);
    test::Spit("artifacts/event_schema-3.2.0.tar.gz", "not a gzip stream\n");
    List();

    EXPECT_EQ(Portal(kHome).text(), "exit status 2");

    EXPECT_TRUE(fs::exists("/opt/norvalis/zelk/portal_vk/index.html"));
    EXPECT_TRUE(fs::is_directory("/opt/norvalis/zelk/event_schema"));
    EXPECT_FALSE(fs::exists("/opt/norvalis/zelk/event_schema/data"));
    ASSERT_FALSE(log_.lines().empty());
    EXPECT_THAT(log_.lines().back(), testing::StartsWith("error: "));
    EXPECT_THAT(log_.lines().back(), HasSubstr("not in gzip format"));
    EXPECT_EQ(log_.lines()[log_.lines().size() - 2],
              "debug: Extracting artifacts/event_schema-3.2.0.tar.gz to /opt/norvalis/zelk/event_schema");
}

// --- SchemaBrowser ---

TEST_F(PlatformServicesTest, SchemaBrowserOfTheHostsTagGoesIntoADirectoryNamedAfterTheService) {
    SchemaBrowserArchives();
    List();

    ASSERT_FALSE(SchemaBrowser(kOwner, kHome));

    EXPECT_EQ(test::Slurp("/opt/norvalis/zelk/schema_vk-2.1.0/bin/schema"), "#!/bin/sh\nexec sleep infinity\n");
    EXPECT_EQ(test::ModeOf("/opt/norvalis/zelk/schema_vk-2.1.0/bin/schema"), 0755u);
    EXPECT_EQ(test::ModeOf("/opt/norvalis/zelk/schema_vk-2.1.0"), 0755u);
    EXPECT_FALSE(fs::exists("/opt/norvalis/zelk/schema_ubuntu_18-2.1.0"));
    EXPECT_EQ(test::Slurp(kSchemaBrowserUnitFile), kSchemaBrowserUnit);
    EXPECT_EQ(test::ModeOf(kSchemaBrowserUnitFile), 0644u);
    EXPECT_EQ(log_.lines(),
              (Lines{"info:   schema_ubuntu_18, version 2.1.0", "debug: Creating /opt/norvalis/zelk/schema_vk-2.1.0",
                     "debug: Extracting from archive: artifacts/schema_ubuntu_18-2.1.0.tar.gz",
                     "debug: bin/schema\nlib/schema.beam\n"}));
}

TEST_F(PlatformServicesTest, SchemaBrowserWithoutAnArchiveForTheHostsTag) {
    ProgramArchive("schema_centos_7-2.0.0.tar.gz", {{"bin/schema", "#!/bin/sh\n", 0755}});
    List();

    EXPECT_EQ(SchemaBrowser(kOwner, kHome).text(), "Can not find artifact for schema_ubuntu_18");

    EXPECT_FALSE(fs::exists("/opt/norvalis"));
    EXPECT_FALSE(fs::exists(kSchemaBrowserUnitFile));
    EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(PlatformServicesTest, SchemaBrowserRewritesAnExistingUnitKeepingItsMode) {
    SchemaBrowserArchives();
    List();
    test::Spit(kSchemaBrowserUnitFile, std::string(1000, '#'), 0600);

    ASSERT_FALSE(SchemaBrowser(kOwner, kHome));

    EXPECT_EQ(test::Slurp(kSchemaBrowserUnitFile), kSchemaBrowserUnit);
    EXPECT_EQ(test::ModeOf(kSchemaBrowserUnitFile), 0600u);
}

// --- Logback ---

TEST_F(PlatformServicesTest, LogbackBringsItsOwnTopDirectoryIntoHome) {
    LogbackArchive();
    List();

    ASSERT_FALSE(Logback(kOwner, kHome));

    EXPECT_EQ(test::ModeOf("/opt/norvalis/zelk/logback_vk-1.4.2/bin/logback_vk"), 0755u);
    EXPECT_EQ(test::Slurp("/opt/norvalis/zelk/logback_vk-1.4.2/etc/startup.json"), "{}\n");
    EXPECT_EQ(test::Slurp(kLogbackUnitFile), kLogbackUnit);
    EXPECT_EQ(test::ModeOf(kLogbackUnitFile), 0644u);
    EXPECT_EQ(log_.lines(),
              (Lines{"info:   logback_vk, version 1.4.2", "debug: Creating /opt/norvalis/zelk/logback_vk-1.4.2",
                     "debug: Extracting from archive: artifacts/logback_vk-1.4.2.tar.gz",
                     "debug: logback_vk-1.4.2/bin/logback_vk\nlogback_vk-1.4.2/etc/startup.json\n"}));
}

TEST_F(PlatformServicesTest, LogbackArchiveWithAnotherTopDirectoryLeavesTheServiceDirectoryEmpty) {
    LogbackArchive("logback");
    List();

    ASSERT_FALSE(Logback(kOwner, kHome));

    EXPECT_TRUE(fs::is_empty("/opt/norvalis/zelk/logback_vk-1.4.2"));
    EXPECT_TRUE(fs::exists("/opt/norvalis/zelk/logback/bin/logback_vk"));
    EXPECT_EQ(test::Slurp(kLogbackUnitFile), kLogbackUnit);
}

TEST_F(PlatformServicesTest, LogbackFailures) {
    {
        SCOPED_TRACE("no archive");
        List();
        EXPECT_EQ(Logback(kOwner, kHome).text(), "Can not find artifact for logback_vk");
        EXPECT_FALSE(fs::exists("/opt/norvalis"));
        EXPECT_THAT(log_.lines(), IsEmpty());
    }
    {
        SCOPED_TRACE("unreadable archive");
        test::Spit("artifacts/logback_vk-1.4.2.tar.gz", "not a gzip stream\n");
        List();
        EXPECT_EQ(Logback(kOwner, kHome).text(), "exit status 2");
        EXPECT_TRUE(fs::is_directory("/opt/norvalis/zelk/logback_vk-1.4.2"));
        EXPECT_FALSE(fs::exists(kLogbackUnitFile));
        ASSERT_EQ(log_.lines().size(), 4u);
        EXPECT_THAT(log_.lines()[3], testing::StartsWith("error: "));
        EXPECT_THAT(log_.lines()[3], HasSubstr("not in gzip format"));
    }
    {
        SCOPED_TRACE("home is a file");
        LogbackArchive();
        List();
        fs::remove_all("/opt/norvalis");
        test::Spit("/opt/norvalis/zelk", "");
        log_.Clear();
        EXPECT_EQ(Logback(kOwner, kHome).text(), "mkdir /opt/norvalis/zelk: not a directory");
        EXPECT_EQ(log_.lines(),
                  (Lines{"info:   logback_vk, version 1.4.2", "debug: Creating /opt/norvalis/zelk/logback_vk-1.4.2"}));
        EXPECT_FALSE(fs::exists(kLogbackUnitFile));
    }
}

// --- The units under systemd's own check ---

// systemd-analyze verify in this sandbox: the targets that every service
// depends on come from the build tree, since the sandbox's unit directory
// holds only what the installer wrote.
std::string VerifyUnits(const std::vector<std::string>& units) {
    test::TempDir out;
    std::vector<std::string> argv = {"env", "SYSTEMD_UNIT_PATH=/lib/systemd/system:" ZELK_SYSTEMD_TARGETS,
                                     "systemd-analyze", "verify"};
    argv.insert(argv.end(), units.begin(), units.end());
    const int status = test::SpawnAndWait(argv, "", out / "out", out / "out");
    return "status " + std::to_string(status) + "\n" + test::Slurp(out / "out");
}

TEST_F(PlatformServicesTest, UnitsPassSystemdsVerification) {
    PortalArchives(package_, true, true);
    SchemaBrowserArchives();
    LogbackArchive();
    List();
    ASSERT_FALSE(Portal(kHome));
    ASSERT_FALSE(SchemaBrowser(kOwner, kHome));
    ASSERT_FALSE(Logback(kOwner, kHome));

    EXPECT_EQ(VerifyUnits({kSchemaBrowserUnitFile, kLogbackUnitFile}), "status 0\n");

    // The check does look at the programs: without one it fails.
    fs::remove("/opt/norvalis/zelk/schema_vk-2.1.0/bin/schema");
    EXPECT_THAT(VerifyUnits({kSchemaBrowserUnitFile}), testing::StartsWith("status 1\n"));
}

// --- SaveVersionFile ---

TEST_F(PlatformServicesTest, VersionFileGoesIntoThePortalDirectory) {
    package_.File("zelk.json", test::kSampleZelkJson);
    LogbackArchive();
    List();
    fs::create_directories("/opt/norvalis/zelk/portal_vk");

    ASSERT_FALSE(SaveVersionFile(kHome));

    const std::string manifest = test::Slurp("/opt/norvalis/zelk/portal_vk/zelk.json");
    EXPECT_THAT(manifest, HasSubstr("\"version\": \"3.2.0\""));
    EXPECT_THAT(manifest, HasSubstr("\"logback_vk\": \"1.4.2\""));
    EXPECT_EQ(log_.lines(), (Lines{"debug: Saving version file: /opt/norvalis/zelk/portal_vk/zelk.json"}));
}

TEST_F(PlatformServicesTest, VersionFileWithoutThePortalDirectory) {
    package_.File("zelk.json", test::kSampleZelkJson);
    List();

    EXPECT_EQ(SaveVersionFile(kHome).text(), "open /opt/norvalis/zelk/portal_vk/zelk.json: no such file or directory");
    EXPECT_EQ(log_.lines(), (Lines{"debug: Saving version file: /opt/norvalis/zelk/portal_vk/zelk.json"}));
}

}  // namespace
}  // namespace zelk::install
