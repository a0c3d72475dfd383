// Runs inside a sandbox: the core services are unpacked by the real tar into
// /opt, their units written to the sandbox's unit directory, where the real
// systemd-analyze checks them, and the launcher-run ones installed by the
// stand-in launcher of the test package.
#include "install/platform_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/launcher.h"
#include "ops/artifacts.h"
#include "ops/host_facts.h"
#include "ops/paths.h"
#include "support/file_mode.h"
#include "support/log_capture.h"
#include "support/package.h"
#include "support/run_values.h"
#include "support/sandbox.h"
#include "support/secrets.h"
#include "support/spawn.h"
#include "support/unit_verify.h"
#include "support/work_dir.h"

namespace zelk::install {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// With a trailing "/": every path made from it must still be clean.
const std::string kHome = "/opt/norvalis/zelk/";
// Passed as the service owner to SchemaBrowser, Logback and Launcher; it comes back as the User=
// line of both expected units.
const std::string kOwner = "zelk";

// The exact logback unit text, compared byte for byte, so the leading newline of the raw string is
// part of it. Although kHome ends in "/", every path here has single slashes. The 1.4.2 in the
// directory name comes from the archive name that LogbackArchive("1.4.2") builds.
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

// The exact schema browser unit. Its directory is schema_vk-2.1.0: the service name plus the
// version of the ubuntu_18 archive, not the archive's own name. SCHEMA_DIR points at the data
// directory that Portal unpacks.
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

// Each test gets a fresh work directory, umask 022, a package builder and a log capture. The host
// facts are fixed to the tag ubuntu_18, so tag-keyed lookups pick the ubuntu_18 archives.
class PlatformServicesTest : public ::testing::Test {
  protected:
    void SetUp() override { ops::SetHostFacts({.osName = "Ubuntu", .osVersion = "18.04", .osTag = "ubuntu_18"}); }
    void TearDown() override { test::ResetRunValues(); }

    // The package's listing, taken after its archives are made.
    static void List() { ops::ListArtifacts(); }

    // The portal archive is always made, and the two flags add the optional ones. The data archive
    // has version 3.1.0, not the portal's 3.2.0, so a version line in the log shows which archive
    // a lookup matched.
    void PortalArchives(bool schema, bool data) {
        package_.PortalArchive();
        if (schema) package_.EventSchemaArchive();
        if (data) package_.EventSchemaDataArchive("3.1.0");
    }

    // Two tags with different versions. Only ubuntu_18 at 2.1.0 should be used, and centos_7 at
    // 2.0.0 shows that the other tag is ignored.
    void SchemaBrowserArchives() {
        package_.SchemaBrowserArchive("centos_7", "2.0.0").SchemaBrowserArchive("ubuntu_18", "2.1.0");
    }

    // Members are built in declaration order, so work_ exists before package_ reads
    // fs::current_path(). Any directory change that work_ makes is therefore seen there.
    test::ScopedWorkDir work_;
    // With umask 022, every mode check below can expect 0755 for directories and executables and
    // 0644 for unit files.
    test::UmaskScope mask_{022};
    test::PackageBuilder package_{fs::current_path()};
    test::LogCapture log_;
};

// --- Portal ---

TEST_F(PlatformServicesTest, PortalUnpacksThreeArchivesIntoTheirDirectories) {
    PortalArchives(true, true);
    List();

    // ASSERT stops here on failure, so the file checks never run against a half-made tree.
    ASSERT_FALSE(Portal(kHome).failed());

    EXPECT_EQ(test::Slurp("/opt/norvalis/zelk/portal_vk/index.html"), "<html>portal</html>\n");
    EXPECT_TRUE(fs::exists("/opt/norvalis/zelk/portal_vk/resources/app.js"));
    EXPECT_EQ(test::Slurp("/opt/norvalis/zelk/event_schema/schemas.json"), "{\"schemas\": []}\n");
    EXPECT_EQ(test::Slurp("/opt/norvalis/zelk/event_schema/data/data.json"), "{\"data\": []}\n");
    // When the schema archive exists, the data archive is unpacked only into data/ and not into
    // event_schema itself.
    EXPECT_FALSE(fs::exists("/opt/norvalis/zelk/event_schema/data.json"));
    // The parents made on the way, down from /opt/norvalis, also get 0755 under the umask.
    for (const char* dir : {"/opt/norvalis", "/opt/norvalis/zelk", "/opt/norvalis/zelk/portal_vk",
                            "/opt/norvalis/zelk/event_schema", "/opt/norvalis/zelk/event_schema/data"}) {
        EXPECT_EQ(test::ModeOf(dir), 0755u) << dir;
    }
    // Both version lines come before any "Creating" line, so every lookup happens before anything
    // is made. The data directory gets no "Creating" line of its own, and each extraction is
    // followed by tar's listing as one debug line.
    EXPECT_EQ(
        log_.lines(),
        (Lines{"info:   portal_vk version 3.2.0", "info:   event_schema version 3.2.0",
               "debug: Creating /opt/norvalis/zelk/portal_vk",
               "debug: Extracting artifacts/portal_vk-3.2.0.tar.gz to /opt/norvalis/zelk/portal_vk",
               "debug: index.html\nresources/app.js\n", "debug: Creating /opt/norvalis/zelk/event_schema",
               "debug: Extracting artifacts/event_schema-3.2.0.tar.gz to /opt/norvalis/zelk/event_schema",
               "debug: events/alert.json\nschemas.json\n",
               "debug: Extracting artifacts/event_schema_data-3.1.0.tar.gz to /opt/norvalis/zelk/event_schema/data",
               "debug: data.json\ntables/alert.json\n"}));
}

// "event_schema" is also the beginning of "event_schema_data".
TEST_F(PlatformServicesTest, PortalWithoutTheSchemaArchiveUnpacksTheDataArchiveTwice) {
    // Without a schema archive, the prefix lookup for event_schema matches
    // event_schema_data-3.1.0. The version line therefore reads 3.1.0, and data.json lands both in
    // event_schema and in event_schema/data.
    PortalArchives(false, true);
    List();

    ASSERT_FALSE(Portal(kHome).failed());

    EXPECT_EQ(test::Slurp("/opt/norvalis/zelk/event_schema/data.json"), "{\"data\": []}\n");
    EXPECT_EQ(test::Slurp("/opt/norvalis/zelk/event_schema/data/data.json"), "{\"data\": []}\n");
    EXPECT_THAT(log_.lines(), testing::IsSupersetOf({"info:   event_schema version 3.1.0",
                                                     "debug: Extracting artifacts/event_schema_data-3.1.0.tar.gz to "
                                                     "/opt/norvalis/zelk/event_schema"}));
}

// If a lookup fails, /opt/norvalis is never created. A missing portal fails before any log line.
// Missing data fails only after both versions are logged, because it is looked up last.
TEST_F(PlatformServicesTest, PortalLooksEveryArchiveUpBeforeMakingAnything) {
    const struct {
        const char* name;
        bool portal, data;
        const char* error;
        Lines lines;
    } cases[] = {
        {"no portal", false, true, "Can not find artifact for portal_vk", {}},
        {"no event schema data",
         true,
         false,
         "Can not find artifact for event_schema_data",
         {"info:   portal_vk version 3.2.0", "info:   event_schema version 3.2.0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the artifacts stops archives from the previous case from satisfying this case's
        // lookups.
        fs::remove_all("artifacts");
        if (c.portal) package_.PortalArchive();
        package_.EventSchemaArchive();
        if (c.data) package_.EventSchemaDataArchive();
        List();
        // Clearing the log makes each case's expected lines start from empty.
        log_.Clear();

        EXPECT_EQ(Portal(kHome).text(), c.error);
        EXPECT_EQ(log_.lines(), c.lines);
        EXPECT_FALSE(fs::exists("/opt/norvalis"));
    }
}

// The schema archive is replaced by non-gzip bytes. The portal has already been unpacked by then,
// the schema directory exists, and the data directory is never made. Extraction stops at the first
// failing tar, whose exit status 2 becomes the returned error text.
TEST_F(PlatformServicesTest, PortalStopsAtAnArchiveTarCannotRead) {
    PortalArchives(false, true);
    test::Spit("artifacts/event_schema-3.2.0.tar.gz", "not a gzip stream\n");
    List();

    EXPECT_EQ(Portal(kHome).text(), "exit status 2");

    EXPECT_TRUE(fs::exists("/opt/norvalis/zelk/portal_vk/index.html"));
    EXPECT_TRUE(fs::is_directory("/opt/norvalis/zelk/event_schema"));
    EXPECT_FALSE(fs::exists("/opt/norvalis/zelk/event_schema/data"));
    ASSERT_GE(log_.lines().size(), 2u);
    EXPECT_EQ(log_.lines()[log_.lines().size() - 2],
              "debug: Extracting artifacts/event_schema-3.2.0.tar.gz to /opt/norvalis/zelk/event_schema");
    // The last log line is tar's complaint, logged at error level just after the extraction line.
    EXPECT_THAT(log_.lines().back(), StartsWith("error: "));
    EXPECT_THAT(log_.lines().back(), HasSubstr("not in gzip format"));
}

// --- SchemaBrowser ---

TEST_F(PlatformServicesTest, SchemaBrowserOfTheHostsTagGoesIntoADirectoryNamedAfterTheService) {
    SchemaBrowserArchives();
    List();

    // Only ubuntu_18's archive is used. The directory takes the service name, and no
    // schema_ubuntu_18 directory appears.
    ASSERT_FALSE(SchemaBrowser(kOwner, kHome).failed());

    EXPECT_EQ(test::ModeOf("/opt/norvalis/zelk/schema_vk-2.1.0"), 0755u);
    EXPECT_EQ(test::ModeOf("/opt/norvalis/zelk/schema_vk-2.1.0/bin/schema"), 0755u);
    EXPECT_TRUE(fs::exists("/opt/norvalis/zelk/schema_vk-2.1.0/lib/schema.ez"));
    EXPECT_FALSE(fs::exists("/opt/norvalis/zelk/schema_ubuntu_18-2.1.0"));
    EXPECT_EQ(test::Slurp(ops::kSchemaBrowserUnitFile), kSchemaBrowserUnit);
    EXPECT_EQ(test::ModeOf(ops::kSchemaBrowserUnitFile), 0644u);
    // The info line names the tag-qualified artifact together with its version. The tar listing is
    // relative, because the archive has no top directory.
    EXPECT_EQ(log_.lines(),
              (Lines{"info:   schema_ubuntu_18, version 2.1.0", "debug: Creating /opt/norvalis/zelk/schema_vk-2.1.0",
                     "debug: Extracting from archive: artifacts/schema_ubuntu_18-2.1.0.tar.gz",
                     "debug: bin/schema\nlib/schema.ez\n"}));
}

// Only a centos_7 archive exists, so the lookup by host tag fails. Nothing is made, no unit is
// written and nothing is logged.
TEST_F(PlatformServicesTest, SchemaBrowserWithoutAnArchiveForTheHostsTag) {
    package_.SchemaBrowserArchive("centos_7");
    List();

    EXPECT_EQ(SchemaBrowser(kOwner, kHome).text(), "Can not find artifact for schema_ubuntu_18");

    EXPECT_FALSE(fs::exists("/opt/norvalis"));
    EXPECT_FALSE(fs::exists(ops::kSchemaBrowserUnitFile));
    EXPECT_THAT(log_.lines(), IsEmpty());
}

// The old unit is 1000 bytes, longer than the new text. Content equal to kSchemaBrowserUnit proves
// the file was truncated, and 0600 proves the rewrite keeps the existing mode instead of applying
// 0644.
TEST_F(PlatformServicesTest, SchemaBrowserRewritesAnExistingUnitKeepingItsMode) {
    SchemaBrowserArchives();
    List();
    test::Spit(ops::kSchemaBrowserUnitFile, std::string(1000, '#'), 0600);

    ASSERT_FALSE(SchemaBrowser(kOwner, kHome).failed());

    EXPECT_EQ(test::Slurp(ops::kSchemaBrowserUnitFile), kSchemaBrowserUnit);
    EXPECT_EQ(test::ModeOf(ops::kSchemaBrowserUnitFile), 0600u);
}

// --- Logback ---

TEST_F(PlatformServicesTest, LogbackBringsItsOwnTopDirectoryIntoHome) {
    // The archive's entries start with logback_vk-1.4.2/, so extracting into home fills the
    // service directory. The service directory is created before tar runs.
    package_.LogbackArchive("1.4.2");
    List();

    ASSERT_FALSE(Logback(kOwner, kHome).failed());

    EXPECT_EQ(test::ModeOf("/opt/norvalis/zelk/logback_vk-1.4.2/bin/logback_vk"), 0755u);
    EXPECT_EQ(test::Slurp("/opt/norvalis/zelk/logback_vk-1.4.2/etc/startup.json"), "{}\n");
    EXPECT_EQ(test::Slurp(ops::kLogbackUnitFile), kLogbackUnit);
    EXPECT_EQ(test::ModeOf(ops::kLogbackUnitFile), 0644u);
    EXPECT_EQ(log_.lines(),
              (Lines{"info:   logback_vk, version 1.4.2", "debug: Creating /opt/norvalis/zelk/logback_vk-1.4.2",
                     "debug: Extracting from archive: artifacts/logback_vk-1.4.2.tar.gz",
                     "debug: logback_vk-1.4.2/bin/logback_vk\nlogback_vk-1.4.2/etc/startup.json\n"}));
}

// With the top directory "logback", the service directory is created but stays empty, and the
// files land in home/logback. The install still succeeds and writes the unit, because the archive
// layout is not checked.
TEST_F(PlatformServicesTest, LogbackArchiveWithAnotherTopDirectoryLeavesTheServiceDirectoryEmpty) {
    package_.Artifact("logback_vk-1.4.2.tar.gz", {{"logback/bin/logback_vk", "#!/bin/sh\n"}});
    List();

    ASSERT_FALSE(Logback(kOwner, kHome).failed());

    EXPECT_TRUE(fs::is_empty("/opt/norvalis/zelk/logback_vk-1.4.2"));
    EXPECT_TRUE(fs::exists("/opt/norvalis/zelk/logback/bin/logback_vk"));
    EXPECT_EQ(test::Slurp(ops::kLogbackUnitFile), kLogbackUnit);
}

// Three cases run in sequence on one fixture, and each one adds to the artifacts the next one
// sees.
TEST_F(PlatformServicesTest, LogbackFailures) {
    {
        SCOPED_TRACE("no archive");
        List();
        EXPECT_EQ(Logback(kOwner, kHome).text(), "Can not find artifact for logback_vk");
        EXPECT_FALSE(fs::exists("/opt/norvalis"));
        EXPECT_THAT(log_.lines(), IsEmpty());
    }
    {
        // The service directory is created before tar runs, and the unit is written only after a
        // successful extraction. The four log lines are version, creating, extracting and tar's
        // error.
        SCOPED_TRACE("unreadable archive");
        test::Spit("artifacts/logback_vk-1.4.2.tar.gz", "not a gzip stream\n");
        List();
        EXPECT_EQ(Logback(kOwner, kHome).text(), "exit status 2");
        EXPECT_TRUE(fs::is_directory("/opt/norvalis/zelk/logback_vk-1.4.2"));
        EXPECT_FALSE(fs::exists(ops::kLogbackUnitFile));
        ASSERT_EQ(log_.lines().size(), 4u);
        EXPECT_THAT(log_.lines()[3], StartsWith("error: "));
        EXPECT_THAT(log_.lines()[3], HasSubstr("not in gzip format"));
    }
    {
        // The real archive overwrites the broken one. Home is now a plain file, so the directory
        // creation fails, and the error names the path that is not a directory. This happens after
        // the version and "Creating" lines are logged, and no unit is written.
        SCOPED_TRACE("home is a file");
        package_.LogbackArchive("1.4.2");
        List();
        fs::remove_all("/opt/norvalis");
        test::Spit("/opt/norvalis/zelk", "");
        log_.Clear();
        EXPECT_EQ(Logback(kOwner, kHome).text(), "mkdir /opt/norvalis/zelk: not a directory");
        EXPECT_EQ(log_.lines(),
                  (Lines{"info:   logback_vk, version 1.4.2", "debug: Creating /opt/norvalis/zelk/logback_vk-1.4.2"}));
        EXPECT_FALSE(fs::exists(ops::kLogbackUnitFile));
    }
}

// --- The units under systemd's own check ---

TEST_F(PlatformServicesTest, UnitsPassSystemdsVerification) {
    // The three services are installed into one tree before the units are checked, because
    // verification needs the programs the units name.
    PortalArchives(true, true);
    SchemaBrowserArchives();
    package_.LogbackArchive("1.4.2");
    List();
    ASSERT_FALSE(Portal(kHome).failed());
    ASSERT_FALSE(SchemaBrowser(kOwner, kHome).failed());
    ASSERT_FALSE(Logback(kOwner, kHome).failed());

    for (const char* unit : {ops::kSchemaBrowserUnitFile, ops::kLogbackUnitFile}) {
        test::UnitVerifyResult verify = test::VerifyUnit(unit);
        EXPECT_EQ(verify.status, 0) << unit;
        EXPECT_EQ(verify.output, "") << unit;
    }

    // The check does look at the programs: without one it fails.
    fs::remove("/opt/norvalis/zelk/schema_vk-2.1.0/bin/schema");
    EXPECT_NE(test::VerifyUnit(ops::kSchemaBrowserUnitFile).status, 0);
}

// --- R3 and ID, through the stand-in launcher ---

const std::string kData = "/data/norvalis";
// The password comes from the test secrets. It is checked only through test::Shows, so no log line
// ever has to contain it.
const std::string kPassword = test::kPortalSecret.raw;
// The directories are derived from kHome plus the service name and archive version. The ID data
// folder sits under Data, not Home.
const std::string kIdDir = "/opt/norvalis/zelk/id_zuvo_vk-1.1.0";
const std::string kR3Dir = "/opt/norvalis/zelk/r3_zuvo_vk-1.3.0";
const std::string kIdDataFolder = "/data/norvalis/id_zuvo_vk";

// Runs the services installed through the test package's launcher. Each test first installs the
// launcher and keeps its command for R3 and ID.
class LauncherRunServicesTest : public PlatformServicesTest {
  protected:
    // Installs the stand-in launcher into home, made as the host preparation
    // makes it, and keeps its command.
    void InstallLauncher() {
        fs::create_directories(kHome);
        package_.LauncherArchive();
        List();
        // On failure, the launcher's error text is shown. The launcher runs once here in its own
        // directory, which the later tests count or trim off. Clearing the log leaves only the
        // lines of the call under test.
        Result<InstalledLauncher> launcher = Launcher(kHome, kOwner);
        ASSERT_TRUE(launcher) << launcher.error().text();
        launcher_ = launcher->command;
        log_.Clear();
    }

    // Working directories of the stand-in launcher's runs, in order.
    static Lines LauncherRuns() {
        // Calls("launcher_vk") lists the recorded launcher runs in order. Only the working
        // directory is kept, because the tests check where each run happened.
        Lines dirs;
        for (const auto& call : test::StandIns().Calls("launcher_vk")) dirs.push_back(call.cwd);
        return dirs;
    }

    // Program and working directory of every platform stand-in call, in order.
    static Lines PlatformCalls() {
        // Filters the calls to the launcher and idusers.sh and formats each as "program in dir",
        // so that the script's order relative to the launcher can be compared.
        Lines calls;
        for (const auto& call : test::StandIns().Calls()) {
            if (call.program == "launcher_vk" || call.program == "idusers.sh") {
                calls.push_back(call.program + " in " + call.cwd);
            }
        }
        return calls;
    }

    void ExpectNoPasswordInTheLog() const {
        for (const auto& line : log_.lines()) EXPECT_FALSE(test::Shows(line, test::kPortalSecret)) << line;
    }

    // ID receives Username and Password. When it creates the user, idusers.sh gets them as its two
    // arguments.
    const model::ZELK zelk_ = {
        .Home = kHome, .Data = kData, .Owner = kOwner, .Username = "admin", .Password = kPassword};
    ops::LauncherCommand launcher_;
};

TEST_F(LauncherRunServicesTest, R3IsUnpackedAndInstalledByTheLauncherInItsDirectory) {
    package_.R3Archive("1.3.0");
    ASSERT_NO_FATAL_FAILURE(InstallLauncher());
    const std::string launcher_dir = "/opt/norvalis/zelk/launcher_vk-" + std::string(test::kLauncherVersion);

    // R3 unpacks into kR3Dir, removes etc/rabbitmq.json, and runs the launcher there with "-c
    // installer.json".
    ASSERT_FALSE(R3(kHome, launcher_).failed());

    EXPECT_TRUE(fs::exists(kR3Dir + "/installer.json"));
    EXPECT_FALSE(fs::exists(kR3Dir + "/etc/rabbitmq.json"));
    // The launcher writes a marker file whose logback setting points into the launcher's own
    // directory, so the run used the installed launcher.
    EXPECT_EQ(test::Slurp(kR3Dir + "/" + std::string(test::kLauncherMarker)),
              "-Dlogback.configurationFile=" + launcher_dir + "/logback-installer.xml\n");
    // There are two runs: the install's run in launcher_dir, then R3's run in kR3Dir.
    EXPECT_EQ(LauncherRuns(), (Lines{launcher_dir, kR3Dir}));
    EXPECT_EQ(test::StandIns().Argvs("launcher_vk").back(), (Lines{"-c", "installer.json"}));
    EXPECT_EQ(log_.lines(), (Lines{"info:   r3_zuvo_vk, version 1.3.0",
                                   "debug: r3_zuvo_vk-1.3.0/etc/r3_zuvo_vk.json\nr3_zuvo_vk-1.3.0/etc/rabbitmq.json\n"
                                   "r3_zuvo_vk-1.3.0/installer.json\n",
                                   "debug: Installing r3_zuvo_vk using the launcher_vk service"}));
}

// The rule makes idusers.sh print the password. The loop runs install and then upgrade on a
// cleaned tree, and calls_before discards the launcher's own install run.
TEST_F(LauncherRunServicesTest, IdWithAndWithoutTheAdministrator) {
    // A script that shows the password it was given.
    test::StandIns().AddRule({.program = "idusers.sh", .output = test::Showing(test::kPortalSecret)});
    for (bool create_user : {true, false}) {
        SCOPED_TRACE(create_user ? "install" : "upgrade");
        fs::remove_all("/opt/norvalis");
        fs::remove_all("artifacts");
        package_.IdArchive("1.1.0");
        ASSERT_NO_FATAL_FAILURE(InstallLauncher());
        const std::size_t calls_before = PlatformCalls().size();

        ASSERT_FALSE(ID(zelk_, launcher_, create_user).failed());

        EXPECT_EQ(test::ModeOf(kIdDataFolder), 0755u);
        EXPECT_FALSE(fs::exists(kIdDir + "/etc/rabbitmq.json"));
        EXPECT_TRUE(fs::exists(kIdDir + "/" + std::string(test::kLauncherMarker)));
        Lines calls = PlatformCalls();
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(calls_before));
        Lines expected_calls = {"launcher_vk in " + kIdDir};
        // When the user is created, idusers.sh runs in kIdDir before the launcher. An upgrade
        // skips it.
        if (create_user) expected_calls.insert(expected_calls.begin(), "idusers.sh in " + kIdDir);
        EXPECT_EQ(calls, expected_calls);
        if (create_user) {
            EXPECT_EQ(test::StandIns().Argvs("idusers.sh").back(), (Lines{"admin", kPassword}));
        }

        Lines lines = {"info:   id_zuvo_vk, version 1.1.0",
                       "debug: id_zuvo_vk-1.1.0/etc/id_zuvo_vk.json\nid_zuvo_vk-1.1.0/etc/rabbitmq.json\n"
                       "id_zuvo_vk-1.1.0/idusers.sh\nid_zuvo_vk-1.1.0/installer.json\n",
                       "debug: Creating data folder for the Identity Service: " + kIdDataFolder};
        if (create_user) {
            // The script's output is logged only in masked form.
            lines.insert(lines.end(), {"debug: Running: " + kIdDir + "/idusers.sh", "debug: " + test::kShowingMasked});
        }
        lines.push_back("debug: Installing id_zuvo_vk using the launcher_vk service");
        EXPECT_EQ(log_.lines(), lines);
        ExpectNoPasswordInTheLog();
    }
    // Across both passes, the script ran exactly once, in the install pass.
    EXPECT_EQ(test::StandIns().Calls("idusers.sh").size(), 1u);
}

// The data path is a file, so the folder creation fails and the error names /data/norvalis. The
// archive is already unpacked, and the launcher never runs for ID: only the install run is listed.
// The data-folder line is the last one logged.
TEST_F(LauncherRunServicesTest, IdDataFolderThatCannotBeMade) {
    package_.IdArchive("1.1.0");
    ASSERT_NO_FATAL_FAILURE(InstallLauncher());
    test::Spit(kData, "a file where the data directory should be\n");

    EXPECT_EQ(ID(zelk_, launcher_, true).text(), "mkdir /data/norvalis: not a directory");

    EXPECT_TRUE(fs::exists(kIdDir + "/installer.json"));
    EXPECT_EQ(PlatformCalls(),
              (Lines{"launcher_vk in /opt/norvalis/zelk/launcher_vk-" + std::string(test::kLauncherVersion)}));
    ASSERT_FALSE(log_.lines().empty());
    EXPECT_EQ(log_.lines().back(), "debug: Creating data folder for the Identity Service: " + kIdDataFolder);
}

// The script exits with status 3, yet ID still succeeds and the launcher still runs afterwards.
// The output is logged masked twice, at debug and at error level. Seven lines means the three
// usual opening lines plus these four.
TEST_F(LauncherRunServicesTest, IdFailingUserScriptIsLoggedTwiceAndTheLauncherStillRuns) {
    package_.IdArchive("1.1.0");
    ASSERT_NO_FATAL_FAILURE(InstallLauncher());
    test::StandIns().AddRule({.program = "idusers.sh", .exit = 3, .output = test::Showing(test::kPortalSecret)});

    ASSERT_FALSE(ID(zelk_, launcher_, true).failed());

    EXPECT_TRUE(fs::exists(kIdDir + "/" + std::string(test::kLauncherMarker)));
    EXPECT_EQ(LauncherRuns().back(), kIdDir);
    const Lines lines = log_.lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(Lines(lines.begin() + 3, lines.end()),
              (Lines{"debug: Running: " + kIdDir + "/idusers.sh", "debug: " + test::kShowingMasked,
                     "error: " + test::kShowingMasked, "debug: Installing id_zuvo_vk using the launcher_vk service"}));
    ExpectNoPasswordInTheLog();
}

// There are no R3 or ID archives, so both fail at the lookup. They log nothing, never create the
// data directory and never run the launcher beyond the install.
TEST_F(LauncherRunServicesTest, MissingArchivesReachTheCaller) {
    ASSERT_NO_FATAL_FAILURE(InstallLauncher());

    EXPECT_EQ(R3(kHome, launcher_).text(), "Can not find artifact for r3_zuvo_vk");
    EXPECT_EQ(ID(zelk_, launcher_, true).text(), "Can not find artifact for id_zuvo_vk");

    EXPECT_THAT(log_.lines(), IsEmpty());
    EXPECT_FALSE(fs::exists(kData));
    EXPECT_EQ(LauncherRuns().size(), 1u);
}

// --- SaveVersionFile ---

TEST_F(PlatformServicesTest, VersionFileGoesIntoThePortalDirectory) {
    // The saved manifest carries a version of 3.2.0 and logback_vk's 1.4.2 taken from its archive
    // name.
    package_.File("zelk.json", test::kSampleZelkJson).LogbackArchive("1.4.2");
    List();
    fs::create_directories("/opt/norvalis/zelk/portal_vk");

    ASSERT_FALSE(SaveVersionFile(kHome).failed());

    const std::string manifest = test::Slurp("/opt/norvalis/zelk/portal_vk/zelk.json");
    EXPECT_THAT(manifest, HasSubstr("\"version\": \"3.2.0\""));
    EXPECT_THAT(manifest, HasSubstr("\"logback_vk\": \"1.4.2\""));
    EXPECT_EQ(log_.lines(), (Lines{"debug: Saving version file: /opt/norvalis/zelk/portal_vk/zelk.json"}));
}

// SaveVersionFile does not create the portal directory. Its debug line is logged before the open
// fails, and the open error becomes the returned text.
TEST_F(PlatformServicesTest, VersionFileWithoutThePortalDirectory) {
    package_.File("zelk.json", test::kSampleZelkJson);
    List();

    EXPECT_EQ(SaveVersionFile(kHome).text(), "open /opt/norvalis/zelk/portal_vk/zelk.json: no such file or directory");
    EXPECT_EQ(log_.lines(), (Lines{"debug: Saving version file: /opt/norvalis/zelk/portal_vk/zelk.json"}));
}

}  // namespace
}  // namespace zelk::install
