#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::test {

enum class Family { kRedHat, kUbuntu };

inline constexpr std::string_view kSampleVersion = "3.2.0";

// Where the tests unpack the sample package inside the sandbox.
inline constexpr const char* kSamplePackageDir = "/root/pkg";
// The sample's installation, data and log directories (its zelk.yaml below).
inline const std::string kSampleHome = "/opt/norvalis/zelk";
inline const std::string kSampleData = "/data/norvalis";
inline const std::string kSampleLog = "/var/log/norvalis";
// The PATH line of the sandbox's /etc/environment before any install, and
// the product's lines an install adds after it.
inline const std::string kEnvironmentPath = "PATH=\"/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin\"\n";
inline const std::string kSampleProductLines =
    "NRVL_HOME=" + kSampleHome + "\nNRVL_DATA=" + kSampleData + "\nNRVL_LOG=" + kSampleLog + "\n";
// The unit files an install writes, under the systemd unit directory.
inline const char* const kUnitNames[] = {"launcher_vk.service", "schema_vk.service", "logback_vk.service"};

// What the installer prints first, for a package of the given version.
inline std::string Banner(std::string_view version) {
    return "Norvalis Zelk, version " + std::string(version) +
           "\n"
           "Copyright (c) Norvalis. All rights reserved.\n"
           "Use of this software is subject to the terms of the Norvalis license agreement.\n"
           "\n";
}

inline const std::string kSampleBanner = Banner(kSampleVersion);

inline constexpr std::string_view kSampleZelkYaml = R"(uid: ""
rabbitmq:
  username: zelk
  password: ""
  vhost: zelk
  cluster: zelk-cluster
zelk:
  home: /opt/norvalis/zelk
  data: /data/norvalis
  log: /var/log/norvalis
  owner: zelk
  username: admin
  password: Sample-Portal-Pass1
  launcher_services:
    - syslog_col_vk
    - azure_log_fwd_vk
  tools:
    - zelk_tools
telemetry: false
)";

// The block the installer prints on finding an installation.
inline std::string FoundBlock(std::string_view version, std::string_view owner, std::string_view home,
                              std::string_view data, std::string_view log) {
    return "Found Zelk " + std::string(version) + "\n    zelk.owner:     " + std::string(owner) +
           "\n    zelk.home:      " + std::string(home) + "\n    zelk.data:      " + std::string(data) +
           "\n    zelk.log:       " + std::string(log) + "\n\n";
}

// The same for an installation of the given version with the sample's
// owner and directories.
inline std::string SampleFoundBlock(std::string_view version) {
    return FoundBlock(version, "zelk", kSampleHome, kSampleData, kSampleLog);
}

inline constexpr std::string_view kSampleZelkJson = R"({
  "name": "Norvalis Zelk",
  "version": "3.2.0"
}
)";

// The stand-in platform's archives (below) carry programs that the sandbox's
// stand-in answers (tests/sandbox/standin.cpp): bin/launcher_vk and idusers.sh
// are recorded under those names, and a rule can make them fail.
inline constexpr std::string_view kLauncherVersion = "2.0.1-17";
// The file the stand-in launcher's installation run leaves in its working
// directory, holding the JAVA_OPTS it was given and a line feed.
inline constexpr std::string_view kLauncherMarker = "launcher-installed";

// The stand-in's cipher text of clear under key: the hex of clear's bytes
// XOR the key's bytes repeated. Its key run enciphers the broker password so,
// and its decryption jar prints the clear text of such a cipher text.
std::string StandInCipher(std::string_view clear, std::string_view key);

// Builds an installation package directory the way an administrator finds it
// after unpacking: zelk.yaml, zelk.json, artifacts/*.tar.gz, rpms/ or pkgs/,
// tools/. The directory is a host path, usually Sandbox::Host("/root/pkg").
class PackageBuilder {
  public:
    explicit PackageBuilder(std::filesystem::path dir);

    const std::filesystem::path& dir() const { return dir_; }

    PackageBuilder& File(std::string_view relative, std::string_view content, mode_t mode = 0644);
    PackageBuilder& Dir(std::string_view relative);
    // artifacts/<file_name>: a gzip-compressed tar holding the given files
    // (path inside the archive -> content) and symbolic links (path inside
    // the archive -> target); no entries make an empty archive. Files ending
    // in ".sh" or in a "bin" directory are executable.
    PackageBuilder& Artifact(std::string_view file_name, const std::map<std::string, std::string>& files = {},
                             const std::map<std::string, std::string>& links = {});

    // The stand-in service launcher, launcher_vk-<version>.tar.gz: the top
    // directory launcher_vk-<version> holds bin/launcher_vk,
    // lib/launcher_vk-<version>.jar, lib/<jar> for each of nrvlib_jars,
    // logback-installer.xml and etc/startup.json.
    PackageBuilder& LauncherArchive(std::string_view version = kLauncherVersion,
                                    const std::vector<std::string>& nrvlib_jars = {"nrvlib-1.4.0.jar"});
    // A launcher-run service, <name>-<version>.tar.gz: the top directory
    // <name>-<version> holds installer.json, etc/<name>.json and the broker
    // settings sample etc/rabbitmq.json that installing must remove.
    PackageBuilder& ServiceArchive(std::string_view name, std::string_view version);
    // The HTTP API service: ServiceArchive of "r3_zuvo_vk".
    PackageBuilder& R3Archive(std::string_view version = "1.3.0");
    // The identity service: ServiceArchive of "id_zuvo_vk" with the user
    // script idusers.sh beside installer.json.
    PackageBuilder& IdArchive(std::string_view version = "1.1.0");
    // portal_vk-<version>.tar.gz: the site's index.html and
    // resources/app.js at the top level.
    PackageBuilder& PortalArchive(std::string_view version = kSampleVersion);
    // event_schema-<version>.tar.gz: schemas.json and events/alert.json at
    // the top level.
    PackageBuilder& EventSchemaArchive(std::string_view version = kSampleVersion);
    // event_schema_data-<version>.tar.gz: data.json and tables/alert.json at
    // the top level.
    PackageBuilder& EventSchemaDataArchive(std::string_view version = kSampleVersion);
    // schema_<tag>-<version>.tar.gz: bin/schema and lib/schema.ez at the top
    // level.
    PackageBuilder& SchemaBrowserArchive(std::string_view tag, std::string_view version = kSampleVersion);
    // logback_vk-<version>.tar.gz: the top directory logback_vk-<version>
    // holds bin/logback_vk and etc/startup.json.
    PackageBuilder& LogbackArchive(std::string_view version = "1.4.2");
    // Everything a complete package of the given family carries, made by
    // its archives' builders above.
    PackageBuilder& BuildSample(Family family);
    // The same, copied from the one the build made with make_sample_package:
    // seventeen archives take longer to make than most cases take to run.
    PackageBuilder& Sample(Family family);

  private:
    std::filesystem::path dir_;
};

}  // namespace zelk::test
