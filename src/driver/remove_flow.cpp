#include "driver/remove_flow.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "driver/config.h"
#include "driver/consent.h"
#include "driver/end_process.h"
#include "driver/exit_on_error.h"
#include "driver/installed_state.h"
#include "driver/interrupted_upgrade.h"
#include "driver/step.h"
#include "driver/stopped_run.h"
#include "driver/unfinished_install.h"
#include "driver/zelk_env_vars.h"
#include "install/nginx_remove.h"
#include "install/openjdk.h"
#include "install/rabbitmq_upgrade.h"
#include "ops/console.h"
#include "ops/files.h"
#include "ops/host_facts.h"
#include "ops/host_prepare.h"
#include "ops/install_record.h"
#include "ops/installer_version.h"
#include "ops/logger.h"
#include "ops/mount_points.h"
#include "ops/owner_record.h"
#include "ops/ownership.h"
#include "ops/paths.h"
#include "ops/process.h"
#include "ops/product_dirs.h"
#include "ops/quote.h"
#include "ops/systemd.h"
#include "ops/telemetry.h"
#include "ops/telemetry_state.h"

namespace zelk::driver {

namespace {

struct ServiceUnit {
    const char* unit;
    const char* file;
    std::string_view start;
    std::string_view timing;  // "" for none
    bool reload = false;      // systemd is reloaded once, after the last unit, within its timing
};

const ServiceUnit kServiceUnits[] = {
    {"launcher_vk.service", ops::kLauncherUnitFile, "Removing the Launcher service ...",
     "Removed the Launcher service in {:.2f} seconds"},
    {"schema_vk.service", ops::kSchemaBrowserUnitFile, "Removing the Schema service ...", ""},
    {"logback_vk.service", ops::kLogbackUnitFile, "Removing the System Logger service ...",
     "Removed the System Logger service in {:.2f} seconds", true},
};

ops::Logger& Log() { return ops::standardLogger(); }

// One of the old layout's programs whose failure only shows in the log:
// none stops the removal, and nothing sums them up.
void RunWarning(const ops::Command& command) { (void)ops::RunLogged(command, ops::kWarnOnFailure); }

// A package removal: the output at warning level on failure, and at debug
// level whatever the result.
void RemovePackages(const ops::Command& command) {
    (void)ops::RunLogged(
        command, {.success = ops::Level::kDebug, .failure = ops::Level::kWarning, .failure_again = ops::Level::kDebug});
}

// "rm -rf" of a directory found on the host. A value from /etc/environment
// that is relative (then taken from the working directory), "/" or a system
// directory (an installation made with "/var/log" as its log directory), as
// written or where its links lead, would delete what is no part of the
// product, so it is refused with a warning. An empty path is run as given:
// rm removes nothing. With oneFileSystem, a file system mounted below the
// directory (an archive volume) is left as it is, and named.
Error RemoveTree(const std::string& path, bool oneFileSystem = false) {
    if (!path.empty()) {
        const ops::DirVerdict verdict = ops::CheckDirValue(path, ops::DirUse::kRemoved);
        if (verdict.reason) {
            Log().Warningf("Not removing {}{}: {}", ops::Quote(path), ops::ResolvesTo(verdict), *verdict.reason);
            return Error(fmt::format("refused to remove {}", ops::Quote(path)));
        }
    }
    if (!oneFileSystem) return ops::RunLogged({"rm", {"-rf", path}}, ops::kWarnOnFailure);
    Error err = ops::RunLogged({"rm", {"-rf", "--one-file-system", path}}, ops::kWarnOnFailure);
    for (const std::string& left : ops::OtherFileSystemsBelow(path)) {
        Log().Warningf("Not removed: {} is on another file system", ops::PlainOrQuoted(left));
        if (!err.failed()) err = Error("not removed: " + left);
    }
    return err;
}

// The old layout's local repository, unless deleting it would take one of
// the product's directories along: a repository set to the home's parent
// holds the backup an upgrade has just made. Nor does it take the package
// the installer runs from (the download directory is a natural place for
// both) or /etc/zelk with the keys file.
void RemoveRepository(const std::string& repository, std::vector<std::string> kept) {
    kept.push_back(ops::ResolvedDir("."));
    kept.emplace_back(ops::kZelkConfigDir);
    const std::string resolved = ops::ResolvedDir(repository);
    for (const std::string& dir : kept) {
        if (dir.empty()) continue;
        const std::string other = ops::ResolvedDir(dir);
        const char* relation = other == resolved                ? "it is"
                               : ops::IsWithin(other, resolved) ? "it holds"
                               : ops::IsWithin(resolved, other) ? "it lies inside"
                                                                : nullptr;
        if (relation != nullptr) {
            Log().Warningf("Not removing {}: {} {}", ops::Quote(repository), relation, ops::Quote(dir));
            return;
        }
    }
    (void)RemoveTree(repository);  // warned of, as RunWarning's programs are
}

// "userdel -f": a user that is already gone is no failure and logs nothing.
bool DeleteUser(const std::string& owner) {
    ops::RunResult result = ops::Run({"userdel", {"-f", owner}});
    if (!result.error.failed()) return true;
    if (result.output.find("does not exist") != std::string::npos) return true;
    const bool in_use = result.output.find("currently used by process") != std::string::npos;
    Log().LogWarning(std::move(result.output));
    Log().LogWarning(result.error.text());
    if (in_use) Log().LogWarning("Note: try to kill the process using 'kill -9 [process id]'");
    return false;
}

// The owner's user and group deleted, unless the owner record says the
// install found the account on the host (a system account such as daemon,
// or a person's login) rather than made it: that one is kept, with a
// warning. Without a record, as an earlier release left an installation,
// the account goes. False when something failed.
bool RemoveOwner(const std::string& owner) {
    Result<std::optional<ops::OwnerRecord>> record = ops::ReadOwnerRecord();
    if (!record) Log().LogWarning(record.error().text());
    if (!record || (*record && ((*record)->owner != owner || !(*record)->made))) {
        const std::string name = ops::PlainOrQuoted(owner);
        Log().Warningf(
            "The account {0} was not made by the installer and is kept; 'userdel -f {0}' and "
            "'groupdel {0}' would delete it",
            name);
        return record.ok();
    }
    const bool deleted = DeleteUser(owner);
    // The group goes with the user; the user's deletion is what counts.
    (void)ops::Run({"groupdel", {owner}});
    return deleted;
}

// The closing line of a group of steps.
void Summary(bool removed, std::string_view what) {
    if (removed) {
        Log().Infof("Successfully removed {}", what);
    } else {
        Log().Warningf("Failed to remove {}, see the log file for details", what);
    }
}

// installed.yaml as install wrote it, when it reads and decodes.
std::optional<model::ZELKConfig> Parameters() {
    Result<std::string> file = ops::ReadWholeFile(kParametersFile);
    if (!file) return std::nullopt;
    Result<model::ZELKConfig> parameters = DecodeZELKConfig(*file);
    if (!parameters) return std::nullopt;
    return std::move(*parameters);
}

// The consent recorded at install, when installed.yaml reads and decodes;
// otherwise the product info file's consent stands. A record with a key
// given twice or a merge key ends the run before anything is removed: its
// consent would be a guess.
void TakeConsentFromParameters() {
    if (Result<std::string> file = ops::ReadWholeFile(kParametersFile)) {
        exitOnError(CheckZELKConfigKeys(*file),
                    fmt::format("Unable to parse the parameter record: {}", kParametersFile));
    }
    if (std::optional<model::ZELKConfig> parameters = Parameters()) ops::SetSendTelemetry(parameters->Ping);
}

// The parts of an installation that start-up did not record, and that the
// cleanup therefore cannot remove: the data and log directories and the
// owner when the home is missing, a directory without its line in
// /etc/environment, the owner while an interrupted install has left the home
// root's. Each is named from /etc/environment or installed.yaml where one
// gives it, and warned of while it is still on the host; where nothing
// names it, it is warned of as not known once an installation was recorded.
class Unrecorded {
  public:
    explicit Unrecorded(const model::ZELK& zelk) : zelk_(zelk), parameters_(Parameters()) {}

    // Each returns false when it warned.
    bool Home() const {
        if (!zelk_.Home.empty()) return true;
        return Accounted("The installation directory", RecordedDir(&model::ZELK::Home), "installed.yaml",
                         fmt::format("no NRVL_HOME in {}", ops::kEnvironmentFile), ops::PathExists, false);
    }

    bool Dir(const std::string& dir, std::string_view what, std::string_view variable, const std::string& environment,
             std::string model::ZELK::*field) const {
        if (!dir.empty()) return true;
        if (!environment.empty()) return Accounted(what, environment, variable, HomeReason(), ops::PathExists, true);
        return Accounted(what, RecordedDir(field), "installed.yaml",
                         fmt::format("no {} in {}", variable, ops::kEnvironmentFile), ops::PathExists,
                         !zelk_.Home.empty());
    }

    bool Owner() const {
        const std::string recorded = Recorded(&model::ZELK::Owner);
        const std::string owner = recorded == "root" ? "" : recorded;
        if (zelk_.Owner == "root") {
            return Accounted("The owner", owner, "installed.yaml",
                             fmt::format("the installation directory {} belongs to root", ops::Quote(zelk_.Home)),
                             ops::UserExists, false);
        }
        // A home that is there has its owner; "" then means stat failed.
        if (!zelk_.Owner.empty() || (!zelk_.Home.empty() && ops::PathExists(zelk_.Home))) return true;
        return Accounted("The owner", owner, "installed.yaml", HomeReason(), ops::UserExists, !zelk_.Home.empty());
    }

  private:
    std::string Recorded(std::string model::ZELK::*field) const { return parameters_ ? parameters_->ZELK.*field : ""; }
    std::string RecordedDir(std::string model::ZELK::*field) const { return ops::CanonicalDir(Recorded(field)); }

    std::string HomeReason() const {
        if (zelk_.Home.empty()) return fmt::format("no NRVL_HOME in {}", ops::kEnvironmentFile);
        return fmt::format("the installation directory {} was not found", ops::Quote(zelk_.Home));
    }

    // name: what gives the part ("" for nothing); unknown: warn when nothing does.
    static bool Accounted(std::string_view what, const std::string& name, std::string_view source,
                          const std::string& reason, bool (*present)(const std::string&), bool unknown) {
        if (name.empty()) {
            if (unknown) Log().Warningf("{} is not known and was not removed: {}", what, reason);
            return !unknown;
        }
        if (!present(name)) return true;
        Log().Warningf("{} {} ({}) was not removed: {}", what, ops::Quote(name), source, reason);
        return false;
    }

    const model::ZELK& zelk_;
    std::optional<model::ZELKConfig> parameters_;
};

}  // namespace

void RemoveFlow(const model::ZELK& found, const model::ZELKFlags& flags) {
    const InstalledState& installed = installedState();
    if (found.Home.empty() || installed.installedVersion.empty()) {
        ops::Print("Unable to find installed Zelk...\n");
    } else {
        if (!flags.Force && ops::installerVersion() != installed.installedVersion) {
            ops::Print(
                fmt::format("Version mismatch. Use installer version {} or the -force flag to remove the Zelk.\n",
                            installed.installedVersion));
            endProcess(1);
        }
        printZelkInfo(found);
        Log().Infof("Removing Zelk v{} ...", installed.installedVersion);
    }
    model::ZELK zelk = found;
    TakeUnfinishedInstall(zelk);

    TakeConsentFromParameters();

    // The old layout's removal has taken the environment lines out already;
    // the cleanup reports how that went.
    std::optional<Error> env_lines;
    if (installed.zelk13Installed) {
        env_lines = removeZelk13({zelk.Home, zelk.Data, zelk.Log});
        constexpr std::string_view kOpenJDK = "  Removing OpenJDK ...";
        Log().LogInfo(std::string(kOpenJDK));
        if (Error err = install::OpenJDK8Remove(); err.failed()) Log().LogWarning(err.text());
        EndIfStopped(kOpenJDK);
    } else {
        removeZelkServices();
        removeZelkDeps(zelk);
    }
    zelkCleanup(zelk, flags, env_lines);
    ReportBackupAtRemoval();
    ops::UninstallSuccess(installed.installedVersion);
}

// Removal steps never end the run: each logs its own failure and folds it
// into its group's flag, so their work cannot fail.
void removeZelkServices() {
    spinning([] {
        bool removed = true;
        for (const ServiceUnit& unit : kServiceUnits) {
            step({.headline = unit.start, .timing = unit.timing, .spinner = false}, [&] {
                if (Error err = ops::StopAndRemoveService(unit.unit, unit.file); err.failed()) {
                    Log().LogError(err.text());
                    removed = false;
                }
                if (!unit.reload) return;
                if (Error err = ops::ReloadSystemd(); err.failed()) {
                    Log().LogError(err.text());
                    removed = false;
                }
            });
        }
        Summary(removed, "Zelk");
    });
}

void removeZelkDeps(const model::ZELK& zelk) {
    spinning([&] {
        Log().LogInfo("Removing the third-party dependencies...");
        step({.headline = "  Removing NGINX ...", .timing = "  Removed NGINX in {:.2f} seconds", .spinner = false},
             [&] {
                 if (Error err = install::NginxRemove(zelk.Owner); err.failed()) Log().LogError(err.text());
             });
        bool removed = true;
        step(
            {.headline = "  Removing RabbitMQ ...", .timing = "  Removed RabbitMQ in {:.2f} seconds", .spinner = false},
            [&] { removed = install::RabbitMQRemove(); });
        step({.headline = "  Removing OpenJDK ...", .timing = "  Removed OpenJDK in {:.2f} seconds", .spinner = false},
             [&] {
                 if (Error err = install::OpenJDK8Remove(); err.failed()) {
                     Log().LogWarning(err.text());
                     removed = false;
                 }
             });
        Summary(removed, "the third-party dependencies");
    });
}

Error removeZelk13(const std::vector<std::string>& kept) {
    Error env_lines;
    spinning([&] {
        if (ops::hostFacts().isRedHat) {
            RemovePackages({"yum", {"autoremove", "-y", "nginx"}});
            Log().LogDebug("Disable the Zelk repository");
            RunWarning({"yum-config-manager", {"--disable", "zelklocal"}});
            RunWarning({"rm", {"-rf", ops::kNginxDir, ops::kRabbitMQConfigDir, ops::kRabbitMQDataDir}});
        } else {
            // No shell: apt itself matches the patterns against package names.
            RemovePackages({"apt", {"autoremove", "--purge", "nginx*", "rabbitmq*", "erlang*", "-y"}});
            Log().LogDebug("Remove the Zelk repository");
            RunWarning({"sed", {"-i", "/norvalis/d", ops::kAptSourcesList}});
            RunWarning({"apt", {"update"}});
        }
        RunWarning({"rm", {"-rf", ops::kZelk13WebRoot}});
        RunWarning({"gpasswd", {"-d", "www-data", "zelk"}});
        const std::string& repository = installedState().localRepository;
        if (!repository.empty()) RemoveRepository(repository, kept);
        env_lines = removeZelkEnvVars(ops::kEnvironmentFile);
    });
    EndIfStopped(fmt::format("Removing Zelk v{} ...", installedState().installedVersion));
    return env_lines;
}

void zelkCleanup(const model::ZELK& zelk, const model::ZELKFlags& flags, const std::optional<Error>& envLines) {
    constexpr std::string_view kCleanup = "Removing the Zelk user and directories";
    Log().LogInfo(std::string(kCleanup));
    bool removed = true;
    if (Error err = envLines ? *envLines : removeZelkEnvVars(ops::kEnvironmentFile); err.failed()) {
        Log().LogWarning(err.text());
        removed = false;
    }
    const Unrecorded unrecorded(zelk);
    const bool home_removed = !RemoveTree(zelk.Home).failed();
    if (!home_removed || !unrecorded.Home()) removed = false;
    if (flags.Clean) {
        // Without -clean the data and log directories stay on purpose.
        const InstalledState& installed = installedState();
        if (RemoveTree(zelk.Data, /*oneFileSystem=*/true).failed() ||
            !unrecorded.Dir(zelk.Data, "The data directory", "NRVL_DATA", installed.environmentData,
                            &model::ZELK::Data)) {
            removed = false;
        }
        if (RemoveTree(zelk.Log, /*oneFileSystem=*/true).failed() ||
            !unrecorded.Dir(zelk.Log, "The log directory", "NRVL_LOG", installed.environmentLog, &model::ZELK::Log)) {
            removed = false;
        }
        if (RemoveTree(ops::kZelkConfigDir).failed()) removed = false;
        if (install::NginxCleanup().failed()) removed = false;
    }
    if (!zelk.Owner.empty() && zelk.Owner != "root" && !RemoveOwner(zelk.Owner)) removed = false;
    if (!unrecorded.Owner()) removed = false;
    // The records of the owner and of an install that did not finish belong
    // to the installation, which has gone with its home.
    if (!zelk.Home.empty() && home_removed) {
        for (Error err : {ops::DeleteOwnerRecord(), ops::DeleteInstallRecord()}) {
            if (err.failed()) {
                Log().LogWarning(err.text());
                removed = false;
            }
        }
    }
    // What a stop kept from running is no failure to sum up.
    EndIfStopped(kCleanup);
    Summary(removed, "Zelk user and directories");
}

}  // namespace zelk::driver
