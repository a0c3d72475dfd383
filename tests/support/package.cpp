#include "support/package.h"

#include <stdexcept>
#include <vector>

#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::test {

namespace fs = std::filesystem;

PackageBuilder::PackageBuilder(std::filesystem::path dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }

PackageBuilder& PackageBuilder::File(std::string_view relative, std::string_view content, mode_t mode) {
    Spit(dir_ / relative, content, mode);
    return *this;
}

PackageBuilder& PackageBuilder::Dir(std::string_view relative) {
    fs::create_directories(dir_ / relative);
    return *this;
}

PackageBuilder& PackageBuilder::Artifact(std::string_view file_name, const std::map<std::string, std::string>& files) {
    TempDir tree;
    std::vector<std::string> argv = {"tar", "-czf", (dir_ / "artifacts" / file_name).string(), "-C",
                                     tree.path().string()};
    for (const auto& [path, content] : files) {
        Spit(tree.path() / path, content, path.ends_with(".sh") ? 0755 : 0644);
        argv.push_back(path);
    }
    if (files.empty()) argv.insert(argv.end(), {"-T", "/dev/null"});
    fs::create_directories(dir_ / "artifacts");
    if (SpawnAndWait(argv, "", "", "") != 0) throw std::runtime_error("tar failed for " + std::string(file_name));
    return *this;
}

PackageBuilder& PackageBuilder::Sample(Family family) {
    File("zelk.yaml", kSampleZelkYaml);
    File("zelk.json", kSampleZelkJson);
    for (const char* archive :
         {"launcher_vk-2.0.1-17.tar.gz", "logback_vk-1.4.2.tar.gz", "logger_vk-2.0.1.tar.gz",
          "archives_vk-2.0.1.tar.gz", "repo_vk-2.0.1.tar.gz", "stats_vk-2.0.1.tar.gz", "portal_vk-3.2.0.tar.gz",
          "id_zuvo_vk-1.1.0.tar.gz", "r3_zuvo_vk-1.3.0.tar.gz", "event_schema-3.2.0.tar.gz",
          "syslog_col_vk-2.1.0.tar.gz", "azure_log_fwd_vk-1.0.4.tar.gz", "zelk_tools-3.2.0.tar.gz"}) {
        Artifact(archive);
    }
    Artifact(family == Family::kRedHat ? "schema_centos_7-3.2.0.tar.gz" : "schema_ubuntu_18-3.2.0.tar.gz");
    Dir(family == Family::kRedHat ? "rpms" : "pkgs");
    File("tools/zelk-info", "#!/bin/sh\necho zelk-info\n", 0755);
    File("tools/zelk-recovery.sh", "#!/bin/sh\necho zelk-recovery\n", 0755);
    File("tools/post-install.sh", "#!/bin/sh\necho post-install\n", 0755);
    return *this;
}

}  // namespace zelk::test
