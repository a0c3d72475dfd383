#include "install/migration.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "install/previous_version.h"
#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/installer_version.h"
#include "ops/json.h"
#include "ops/logger.h"
#include "ops/tree_walk.h"

namespace zelk::install {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJsonSuffix = ".json";
constexpr const char* kDatabaseCheckpoint = "database-checkpoint.properties";
// The most of a configuration that is read whole: the product user writes
// them, and a service's configuration stays well below this.
constexpr std::size_t kConfigurationMaxBytes = std::size_t{1024} * 1024;

std::string ReplaceFirst(std::string text, std::string_view from, std::string_view to) {
    if (std::size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A configuration's name without ".json": the name its application and
// its named checkpoint file go by.
std::string ConfigStem(const std::string& config) {
    std::string name = fs::path(config).filename().string();
    name.resize(name.size() - kJsonSuffix.size());
    return name;
}

void LogAccessError(const std::string& path, const Error& error) {
    ops::standardLogger().Errorf("Unable to access file: {}. Error: {}", path, error.text());
}

// Whether a walked path is named as a configuration: anything but a
// directory whose name ends in ".json". Only a regular file is carried over:
// CopyFile passes the rest over with a warning, as the walk's look at the
// file may be out of date by the time it is opened.
bool isJSONFile(const std::string& path, mode_t type) { return type != S_IFDIR && path.ends_with(kJsonSuffix); }

// Where the applications of a path below an installation directory live:
// one trailing ".json" dropped, then the first "repo" made "apps". Only
// the part below the installation directory is given, so that an
// installation directory whose own path holds "repo" keeps it.
std::string appDir(std::string_view path) {
    if (path.ends_with(kJsonSuffix)) path.remove_suffix(kJsonSuffix.size());
    return ReplaceFirst(std::string(path), "repo", "apps");
}

bool NeedsAzureDomain(const std::string& target) {
    return target.find("azure_log_fwd_vk") != std::string::npos && ops::installerVersion().starts_with("1.4.3") &&
           versionOrdinal("1.4.3") > versionOrdinal(previousVersion());
}

// One migration from the backup (old_home) into the new installation
// (new_home), with what did not come across.
struct Migration {
    const std::string& old_home;
    const std::string& new_home;
    const ApplicationCreator& create_application;
    std::vector<std::string> not_migrated;  // below old_home
};

// Whether the backup holds a regular file at relative, reached as the copy
// reaches it.
bool HeldInBackup(const Migration& m, const std::string& relative) {
    Result<ops::UniqueFd> fd = ops::OpenBelow({m.old_home, relative}, O_PATH);
    struct stat st;
    return fd && ::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode);
}

// Copies from, below the backup, to to, below the new installation, with the
// log lines of CopyFile. A file the backup holds that the copy could not
// bring over (a full disk) is noted as not migrated; the new installation's
// file of that name stays whole.
Result<bool> Migrate(Migration& m, const std::string& from, const std::string& to, ops::CopyOptions options = {}) {
    Result<bool> copied = ops::CopyFile({m.old_home, from}, {m.new_home, to}, options);
    if (!copied && HeldInBackup(m, from)) m.not_migrated.push_back(from);
    return copied;
}

// Creates the application of a configuration copied into the new
// installation (config, below new_home), when its apps directory is there;
// returns the application's directory, "" when none was created.
std::string migrateAppsState(const Migration& m, const std::string& config) {
    auto& log = ops::standardLogger();
    const std::string config_path = ops::JoinPath(m.new_home, config);
    const std::string apps_dir =
        ops::JoinPath(m.new_home, ReplaceFirst(fs::path(config).parent_path().string(), "repo", "apps"));
    log.Debugf("Migrating application: {} to {}", config_path, apps_dir);
    if (!ops::PathExists(apps_dir)) return "";

    const std::string app_dir = ops::JoinPath(apps_dir, ConfigStem(config));
    log.Infof("Create {}", app_dir);
    if (Error err = m.create_application(config_path, apps_dir); err.failed()) {
        log.Warningf("Unable to create application in {}. Error: {}", app_dir, err.text());
        return "";
    }
    return app_dir;
}

// An application's directory (app) is given below the homes, the same in
// both: the backup is the product user's to write, and no link there may be
// followed. A state file the old application did not have is passed over
// without a line.
void copyStateFile(Migration& m, const std::string& app, const std::string& name) {
    const std::string relative = ops::JoinPath(app, name);
    ops::standardLogger().Debugf("Copy state file {}", ops::JoinPath(m.old_home, relative));
    (void)Migrate(m, relative, relative, {.missing_is_fine = true});  // logged and noted
}

// The database collector's checkpoint goes by one name in the new
// application; older releases named it after the configuration.
void copyDatabaseCheckpointFile(Migration& m, const std::string& app, const std::string& config_stem) {
    const std::string destination = ops::JoinPath(app, kDatabaseCheckpoint);
    for (const std::string& name :
         {std::string(kDatabaseCheckpoint), "database-checkpoint-" + config_stem + ".properties"}) {
        // Only a checkpoint that is not there lets the other name be tried.
        if (Migrate(m, ops::JoinPath(app, name), destination, {.missing_is_fine = true}).value_or(true)) return;
    }
}

struct StateFiles {
    const char* path_part;  // the row matches an application directory holding this
    const char* message;
    std::vector<std::string> names;  // kDatabaseCheckpoint: the checkpoint under either name
};

const std::vector<StateFiles>& StateFileRows() {
    static const std::vector<StateFiles> rows = {
        {"fwd_vk", "Forwarder: copy archive-checkpoint.json file to: ", {"archive-checkpoint.json"}},
        {"collector/database",
         "Database collector: copy read_policy.txt database-checkpoint.json file to: ",
         {kDatabaseCheckpoint, "read_policy.txt"}},
        {"network/kivo_col_vk", "kivo_col_vk: copy .cookies file to: ", {".cookies"}},
        {"network/tolv_col_vk", "tolv_col_vk: copy .token file to: ", {".token"}},
    };
    return rows;
}

// Copies the state files of a migrated application (new_app_dir, in the new
// installation) from its old directory.
void CopyAppState(Migration& m, const std::string& config, const std::string& new_app_dir) {
    for (const StateFiles& row : StateFileRows()) {
        if (new_app_dir.find(row.path_part) == std::string::npos) continue;
        ops::standardLogger().LogInfo(row.message + new_app_dir);
        // new_app_dir is the new home joined with it.
        const std::string app = appDir(config);
        for (const std::string& name : row.names) {
            if (name == kDatabaseCheckpoint) {
                copyDatabaseCheckpointFile(m, app, ConfigStem(config));
            } else {
                copyStateFile(m, app, name);
            }
        }
        return;
    }
}

// Migrates one configuration tree (tree, one of kConfigRepoDirs, below both
// installation directories).
void copyConfigs(Migration& m, const std::string& tree) {
    const std::string source_tree = ops::JoinPath(m.old_home, tree);
    const std::string destination_tree = ops::JoinPath(m.new_home, tree);
    ops::standardLogger().Infof("Copy {} -> {}", source_tree, destination_tree);

    // The backup is the product user's: the walk goes down it by descriptor
    // from the backup itself, so nothing outside it is ever listed.
    const auto visit = [&](const ops::TreeEntry& entry) {
        if (!entry.name.ends_with(kJsonSuffix)) return;
        const std::string config = ops::JoinPath(tree, entry.Relative());
        if (!isJSONFile(config, entry.type)) return;

        // A failed copy is logged; the application may still be made from
        // a file of that name the new release brought. What the walk saw as
        // no regular file is no configuration: the copy passed it over with
        // a warning.
        (void)Migrate(m, config, config);  // logged and noted
        if (entry.type != S_IFREG) return;
        const ops::FileBelow target{m.new_home, config};
        if (NeedsAzureDomain(target.path())) {
            ops::standardLogger().LogInfo(std::string("Adding default domain attribute with ") + kAzureDomain + " in " +
                                          target.path());
            addAzureDomain(target);
        }
        const std::string new_app_dir = migrateAppsState(m, config);
        if (!new_app_dir.empty()) CopyAppState(m, config, new_app_dir);
    };
    ops::WalkTree({m.old_home, tree}, {.visit = visit, .failed = LogAccessError, .name_order = true});
}

void copyEtcFiles(Migration& m) {
    ops::standardLogger().Infof("Copy {} -> {}", ops::JoinPath(m.old_home, "etc"), ops::JoinPath(m.new_home, "etc"));
    for (const char* name : {"archives.json", "launcher.json", "rabbitmq.json", "repo.json"}) {
        const std::string relative = ops::JoinPath("etc", name);
        (void)Migrate(m, relative, relative);  // logged and noted
    }
}

// The object under key in object, or nullptr when there is none.
nlohmann::json* ObjectMember(nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

}  // namespace

std::vector<std::string> CopyData(const std::string& old_home, const std::string& new_home,
                                  const ApplicationCreator& create_application) {
    Migration m{old_home, new_home, create_application, {}};
    for (const char* tree : kConfigRepoDirs) copyConfigs(m, tree);
    copyEtcFiles(m);
    return std::move(m.not_migrated);
}

void addAzureDomain(const ops::FileBelow& file) {
    auto& log = ops::standardLogger();
    const std::string path = file.path();
    Result<std::string> content = ops::ReadFileBelow(file, kConfigurationMaxBytes);
    if (!content) {
        log.Errorf("Unable to access file : {}. Error: {}", path, content.error().text());
        return;
    }
    Result<nlohmann::json> document = ops::ParseJsonObject(
        *content, /*null_is_empty=*/false, [](const nlohmann::json&) { return std::string("not a JSON object"); });
    if (!document) {
        log.Errorf("Unable to unmarshall data as json from : {}. Error: {}", path, document.error().text());
        return;
    }
    nlohmann::json* config = ObjectMember(*document, "config");
    nlohmann::json* azure = config != nullptr ? ObjectMember(*config, "azure") : nullptr;
    if (azure == nullptr) {
        log.Errorf("Unable to find azure config object in : {}. Error: {}", path,
                   config == nullptr ? R"(no JSON object at "config")" : R"(no JSON object at "config"."azure")");
        return;
    }
    (*azure)["domain"] = kAzureDomain;
    if (Error err = ops::ReplaceFileBelow(file, ops::EncodeJson(*document, 1), 0644); err.failed()) {
        log.Errorf("Unable to save updated config to : {}. Error: {}", path, err.text());
    }
}

std::string versionOrdinal(std::string_view version) {
    std::string ordinal;
    std::size_t count_at = std::string::npos;  // the current run's count byte; npos outside a run
    for (char c : version) {
        if (c < '0' || c > '9') {
            ordinal += c;
            count_at = std::string::npos;
            continue;
        }
        if (count_at == std::string::npos) {
            count_at = ordinal.size();
            ordinal += '\0';
        }
        auto count = static_cast<unsigned char>(ordinal[count_at]);
        if (count == 1 && ordinal[count_at + 1] == '0') {
            ordinal[count_at + 1] = c;  // a leading zero gives way
        } else {
            ordinal += c;
            // Versions never hold a number of 255 digits; past it the count stays.
            if (count < 255) ordinal[count_at] = static_cast<char>(count + 1);
        }
    }
    return ordinal;
}

}  // namespace zelk::install
