#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace zelk::test {

enum class Family { kRedHat, kUbuntu };

inline constexpr std::string_view kSampleVersion = "3.2.0";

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

inline constexpr std::string_view kSampleZelkJson = R"({
  "name": "Norvalis Zelk",
  "version": "3.2.0"
}
)";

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
    // (path inside the archive -> content); an empty map makes an empty archive.
    PackageBuilder& Artifact(std::string_view file_name, const std::map<std::string, std::string>& files = {});
    // Everything a complete package of the given family carries.
    PackageBuilder& Sample(Family family);

  private:
    std::filesystem::path dir_;
};

}  // namespace zelk::test
