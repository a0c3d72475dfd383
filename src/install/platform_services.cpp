/*
 * Unpacks the platform's web and service archives under home and writes systemd units for the log
 * collector and the schema browser. Each archive is found by name prefix through
 * GetArtifactFileNameVersion, which supplies its path, name and version. Portal unpacks the
 * portal, the event schemas and their data; SchemaBrowser and Logback each unpack into a versioned
 * service directory and then write their unit from a template. R3 and ID hand off to installers
 * from ops, and SaveVersionFile writes the manifest under the portal directory. Every function
 * returns at its first failing step and leaves what it already did.
 */
#include "install/platform_services.h"

#include <map>
#include <string_view>

#include "model/result.h"
#include "ops/artifacts.h"
#include "ops/directories.h"
#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/host_facts.h"
#include "ops/host_prepare.h"
#include "ops/logger.h"
#include "ops/paths.h"
#include "ops/process.h"
#include "ops/template.h"
#include "ops/version_manifest.h"

namespace zelk::install {

namespace {

// Template keys SystemUser, ServicePath and EnvFile are filled by createService and must match the
// map keys there. The raw string starts with a newline, so the unit file begins with a blank line.
constexpr std::string_view kLogbackUnit = R"(
[Unit]
Description=Zelk Log Collector
After=syslog.target network.target

[Service]
Type=simple
User={{ .SystemUser }}
WorkingDirectory={{ .ServicePath }}
ExecStart={{ .ServicePath }}/bin/logback_vk -c {{ .ServicePath }}/etc/startup.json
Restart=on-failure
EnvironmentFile={{ .EnvFile }}

[Install]
WantedBy=multi-user.target
)";

constexpr std::string_view kSchemaBrowserUnit = R"(
[Unit]
Description=Ivro Schema WEB Server
After=syslog.target network.target

[Service]
Type=simple
User={{ .SystemUser }}
WorkingDirectory={{ .ServicePath }}
Environment="PORT=4000"
Environment="RELEASE_NODE=ivro_schema"
Environment="SCHEMA_PATH=/ivro-schema"
Environment="SCHEMA_DIR={{ .DataPath }}"
ExecStart={{ .ServicePath }}/bin/schema start
Restart=on-failure

[Install]
WantedBy=multi-user.target
)";

constexpr const char* kPortalPrefix = "portal_vk";
constexpr const char* kEventSchemaPrefix = "event_schema";
constexpr const char* kEventSchemaDataPrefix = "event_schema_data";
constexpr const char* kLogbackPrefix = "logback_vk";

// Where the schema browser reads the event schema data that Portal unpacks.
std::string EventSchemaDataDir(const std::string& home) {
    // Example: home "/opt/zelk" gives "/opt/zelk/event_schema/data".
    return ops::JoinPath(ops::JoinPath(home, kEventSchemaPrefix), "data");
}

std::string LogbackServiceDir(const std::string& home, const std::string& version) {
    // Example: version "2.1.0" gives "<home>/logback_vk-2.1.0". Logback and createService both
    // build the path here, so the created directory and the unit's ServicePath agree.
    return ops::JoinPath(home, std::string(kLogbackPrefix) + "-" + version);
}

Error MakeDir(const std::string& dir) { return ops::MkdirAll(dir, 0755); }

Error Untar(const std::string& archive, const std::string& dir) {
    // The command's output goes to the debug log on success.
    return ops::RunLogged(ops::UnpackArchiveCommand(archive, dir), ops::kDebugOnSuccess);
}

// The debug line, the directory and the archive unpacked into it.
Error CreateAndUnpack(const std::string& archive, const std::string& dir) {
    auto& log = ops::standardLogger();
    log.LogDebug("Creating " + dir);
    if (Error err = MakeDir(dir); err.failed()) return err;
    log.Debugf("Extracting {} to {}", archive, dir);
    return Untar(archive, dir);
}

// Replaces the whole unit file at mode 0644. Nothing here reloads, enables or starts the service.
Error WriteUnit(const char* path, std::string_view text, const std::map<std::string, std::string>& fields) {
    return ops::ReplaceFileAtPath(path, ops::Template(text, fields), 0644);
}

Error schemaService(const std::string& owner, const std::string& home, const std::string& service_dir) {
    return WriteUnit(ops::kSchemaBrowserUnitFile, kSchemaBrowserUnit,
                     {{"ServicePath", service_dir}, {"DataPath", EventSchemaDataDir(home)}, {"SystemUser", owner}});
}

Error createService(const std::string& owner, const std::string& home, const std::string& version) {
    return WriteUnit(
        ops::kLogbackUnitFile, kLogbackUnit,
        {{"EnvFile", ops::kEnvironmentFile}, {"ServicePath", LogbackServiceDir(home, version)}, {"SystemUser", owner}});
}

}  // namespace

// All three archives are looked up before anything is unpacked, so a missing one returns with
// nothing created under home.
Error Portal(const std::string& home) {
    auto& log = ops::standardLogger();
    Result<ops::ArtifactFile> portal = ops::GetArtifactFileNameVersion(kPortalPrefix);
    if (!portal) return portal.error();
    log.Infof("  {} version {}", portal->name, portal->version);
    // "event_schema" also begins "event_schema_data": without the schema
    // archive this finds the data archive.
    Result<ops::ArtifactFile> schema = ops::GetArtifactFileNameVersion(kEventSchemaPrefix);
    if (!schema) return schema.error();
    log.Infof("  {} version {}", schema->name, schema->version);
    Result<ops::ArtifactFile> data = ops::GetArtifactFileNameVersion(kEventSchemaDataPrefix);
    if (!data) return data.error();

    if (Error err = CreateAndUnpack(portal->path, ops::JoinPath(home, portal->name)); err.failed()) return err;
    if (Error err = CreateAndUnpack(schema->path, ops::JoinPath(home, schema->name)); err.failed()) return err;
    const std::string data_dir = EventSchemaDataDir(home);
    // The data directory is made separately because the data archive is unpacked into it directly,
    // not into a directory named after the archive.
    if (Error err = MakeDir(data_dir); err.failed()) return err;
    log.Debugf("Extracting {} to {}", data->path, data_dir);
    return Untar(data->path, data_dir);
}

Error SchemaBrowser(const std::string& owner, const std::string& home) {
    auto& log = ops::standardLogger();
    // The archive is chosen per distribution by appending the host's OS tag to "schema_".
    Result<ops::ArtifactFile> archive = ops::GetArtifactFileNameVersion("schema_" + ops::hostFacts().osTag);
    if (!archive) return archive.error();
    log.Infof("  {}, version {}", archive->name, archive->version);
    // The directory is named after the service, not the distribution's archive.
    const std::string service_dir = ops::JoinPath(home, "schema_vk-" + archive->version);
    log.LogDebug("Creating " + service_dir);
    if (Error err = MakeDir(service_dir); err.failed()) return err;
    log.LogDebug("Extracting from archive: " + archive->path);
    if (Error err = Untar(archive->path, service_dir); err.failed()) return err;
    return schemaService(owner, home, service_dir);
}

Error Logback(const std::string& owner, const std::string& home) {
    auto& log = ops::standardLogger();
    Result<ops::ArtifactFile> archive = ops::GetArtifactFileNameVersion(kLogbackPrefix);
    if (!archive) return archive.error();
    log.Infof("  {}, version {}", archive->name, archive->version);
    const std::string service_dir = LogbackServiceDir(home, archive->version);
    log.LogDebug("Creating " + service_dir);
    if (Error err = MakeDir(service_dir); err.failed()) return err;
    log.LogDebug("Extracting from archive: " + archive->path);
    // The archive carries its own top directory, the service directory.
    if (Error err = Untar(archive->path, home); err.failed()) return err;
    return createService(owner, home, archive->version);
}

// The service name "r3_zuvo_vk", home and launcher go to the installer. A failure to build the
// installer is returned before anything runs.
Error R3(const std::string& home, const ops::LauncherCommand& launcher) {
    Result<ops::ServiceInstaller> installer = ops::NewServiceInstaller("r3_zuvo_vk", home, launcher);
    if (!installer) return installer.error();
    return installer->Run();
}

// Home, data directory and credentials are taken from zelk. createUser is passed through to the
// installer.
Error ID(const model::ZELK& zelk, const ops::LauncherCommand& launcher, bool createUser) {
    Result<ops::IdServiceInstaller> installer =
        ops::NewIdServiceInstaller(zelk.Home, zelk.Data, zelk.Username, zelk.Password, launcher, createUser);
    if (!installer) return installer.error();
    return installer->Run();
}

Error SaveVersionFile(const std::string& home) {
    // The manifest goes to <home>/portal_vk/<manifest name>, given as home plus a relative path.
    const ops::FileBelow file{home, ops::JoinPath(kPortalPrefix, ops::kPackageManifest)};
    ops::standardLogger().LogDebug("Saving version file: " + file.path());
    return ops::SaveVersions(file);
}

}  // namespace zelk::install
