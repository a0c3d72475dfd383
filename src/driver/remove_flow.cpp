#include "driver/remove_flow.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/config.h"
#include "driver/consent.h"
#include "driver/end_process.h"
#include "driver/exit_on_error.h"
#include "driver/installed_state.h"
#include "driver/interrupted_upgrade.h"
#include "driver/old_layout_removal.h"
#include "driver/step.h"
#include "driver/stopped_run.h"
#include "driver/tree_removal.h"
#include "driver/unfinished_install.h"
#include "driver/zelk_env_vars.h"
#include "install/nginx_remove.h"
#include "install/openjdk.h"
#include "install/rabbitmq_upgrade.h"
#include "ops/console.h"
#include "ops/files.h"
#include "ops/host_prepare.h"
#include "ops/install_record.h"
#include "ops/installer_version.h"
#include "ops/logger.h"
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

// What the removal keeps of the installation (data and log directories,
// /etc/zelk, upgrade backups) given to root and closed to others, before
// its owner's account goes: a later account given the same uid would
// otherwise own the keys and the backups' passwords. A path that is not
// there is passed over; one the removal would refuse to delete is refused
// here too. False when one could not be given.
bool GiveToRoot(const std::vector<std::string>& kept) {
    bool given = true;
    for (const std::string& path : kept) {
        if (path.empty() || !ops::IsDirectoryNoFollow(path)) continue;
        const ops::DirVerdict verdict = ops::CheckDirValue(path, ops::DirUse::kRemoved);
        Error err = verdict.reason ? Error(*verdict.reason) : ops::Own(path, "root", "root");
        if (!err.failed()) err = ops::SetPermissions(path, "o-rwx");
        if (err.failed()) {
            Log().Warningf("Unable to give {} to root: {}", ops::PlainOrQuoted(path), err.text());
            given = false;
        }
    }
    return given;
}

// The owner's user and group deleted, unless the owner record says the
// install found the account on the host (a system account such as daemon,
// or a person's login) rather than made it: that one is kept, with a
// warning. Without a record, as an earlier release left an installation,
// the account goes, but for one an unfinished install's record names: that
// record came before the owner's, so the account is not known to be the
// installer's. What the removal keeps of the installation is given to root
// first, or the account stays. False when something failed.
bool RemoveOwner(const std::string& owner, const InstallLeft& left, const std::vector<std::string>& kept) {
    Result<std::optional<ops::OwnerRecord>> record = ops::ReadOwnerRecord();
    if (!record) Log().LogWarning(record.error().text());
    const std::string name = ops::PlainOrQuoted(owner);
    if (!record || (*record && ((*record)->owner != owner || !(*record)->made))) {
        Log().Warningf(
            "The account {0} was not made by the installer and is kept; 'userdel -f {0}' and "
            "'groupdel {0}' would delete it",
            name);
        return record.ok();
    }
    if (!*record && left.recorded) {
        Log().Warningf(
            "The account {0} is kept: nothing records that the installer made it; 'userdel -f {0}' and "
            "'groupdel {0}' would delete it",
            name);
        return true;
    }
    if (!GiveToRoot(kept)) {
        Log().Warningf("The account {} is kept, as what the removal keeps could not all be given to root", name);
        return false;
    }
    const bool deleted = DeleteUser(owner);
    // The group goes with the user; the user's deletion is what counts.
    (void)ops::Run({"groupdel", {owner}});
    return deleted;
}

// The owner record goes unless it names an account the installer made that
// is still on the host: a later remove deletes that one. False when its
// deletion failed.
bool ForgetOwner() {
    Result<std::optional<ops::OwnerRecord>> record = ops::ReadOwnerRecord();
    if (!record || !*record) return true;  // an unreadable one was warned of
    if ((*record)->made && ops::UserExists((*record)->owner)) return true;
    if (Error err = ops::DeleteOwnerRecord(); err.failed()) {
        Log().LogWarning(err.text());
        return false;
    }
    return true;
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
// given twice or a merge key is one that does not decode: its consent
// would be a guess.
void TakeConsentFromParameters() {
    Result<std::string> file = ops::ReadWholeFile(kParametersFile);
    if (!file) return;
    if (Error err = CheckZELKConfigKeys(*file); err.failed()) {
        Log().Warningf("The consent recorded in {} is not taken, as the record cannot be parsed: {}", kParametersFile,
                       err.text());
        return;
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
        return Accounted({.what = "The installation directory",
                          .name = RecordedDir(&model::ZELK::Home),
                          .source = "installed.yaml",
                          .reason = fmt::format("no NRVL_HOME in {}", ops::kEnvironmentFile),
                          .present = ops::PathExists,
                          .unknown = false});
    }

    bool Dir(const std::string& dir, std::string_view what, std::string_view variable, const std::string& environment,
             std::string model::ZELK::*field) const {
        if (!dir.empty()) return true;
        if (!environment.empty()) {
            return Accounted({.what = what,
                              .name = environment,
                              .source = variable,
                              .reason = HomeReason(),
                              .present = ops::PathExists,
                              .unknown = true});
        }
        return Accounted({.what = what,
                          .name = RecordedDir(field),
                          .source = "installed.yaml",
                          .reason = fmt::format("no {} in {}", variable, ops::kEnvironmentFile),
                          .present = ops::PathExists,
                          .unknown = !zelk_.Home.empty()});
    }

    bool Owner() const {
        const std::string recorded = Recorded(&model::ZELK::Owner);
        const std::string owner = recorded == "root" ? "" : recorded;
        if (zelk_.Owner == "root") {
            return Accounted(
                {.what = "The owner",
                 .name = owner,
                 .source = "installed.yaml",
                 .reason = fmt::format("the installation directory {} belongs to root", ops::Quote(zelk_.Home)),
                 .present = ops::UserExists,
                 .unknown = false});
        }
        // A home that is there has its owner; "" then means stat failed.
        if (!zelk_.Owner.empty() || (!zelk_.Home.empty() && ops::PathExists(zelk_.Home))) return true;
        return Accounted({.what = "The owner",
                          .name = owner,
                          .source = "installed.yaml",
                          .reason = HomeReason(),
                          .present = ops::UserExists,
                          .unknown = !zelk_.Home.empty()});
    }

  private:
    std::string Recorded(std::string model::ZELK::*field) const { return parameters_ ? parameters_->ZELK.*field : ""; }
    std::string RecordedDir(std::string model::ZELK::*field) const { return ops::CanonicalDir(Recorded(field)); }

    std::string HomeReason() const {
        if (zelk_.Home.empty()) return fmt::format("no NRVL_HOME in {}", ops::kEnvironmentFile);
        return fmt::format("the installation directory {} was not found", ops::Quote(zelk_.Home));
    }

    // A part of the installation that start-up did not record, and what
    // names it.
    struct InstallationPart {
        std::string_view what;                // "The data directory"
        std::string name;                     // the part where something gives it; "" for nothing
        std::string_view source;              // what gives name
        std::string reason;                   // why start-up did not record it
        bool (*present)(const std::string&);  // whether name is still on the host
        bool unknown;                         // warn when nothing names it
    };

    static bool Accounted(const InstallationPart& part) {
        if (part.name.empty()) {
            if (part.unknown) Log().Warningf("{} is not known and was not removed: {}", part.what, part.reason);
            return !part.unknown;
        }
        if (!part.present(part.name)) return true;
        Log().Warningf("{} {} ({}) was not removed: {}", part.what, ops::Quote(part.name), part.source, part.reason);
        return false;
    }

    const model::ZELK& zelk_;
    std::optional<model::ZELKConfig> parameters_;
};

// Where the home cannot tell the owner (it is gone, or still root's after an
// install or upgrade that did not finish), the owner record can: the
// account it names is taken off, or kept, as the record says.
void TakeOwnerFromRecord(model::ZELK& zelk, const InstallLeft& left) {
    if (left.recorded && !left.begun.Has(ops::InstallStep::kOwner)) return;
    if (!zelk.Owner.empty() && zelk.Owner != "root") return;
    if (!zelk.Home.empty() && ops::PathExists(zelk.Home) && zelk.Owner.empty()) return;
    Result<std::optional<ops::OwnerRecord>> record = ops::ReadOwnerRecord();
    if (record && *record) zelk.Owner = (*record)->owner;
}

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
    const InstallLeft left = TakeUnfinishedInstall(zelk);
    TakeOwnerFromRecord(zelk, left);

    TakeConsentFromParameters();

    // The old layout's removal has taken the environment lines out already;
    // the cleanup reports how that went.
    EnvLinesRemoval env_lines;
    if (installed.zelk13Installed) {
        env_lines = EnvLinesRemoval::After(removeZelk13({zelk.Home, zelk.Data, zelk.Log}));
        constexpr std::string_view kOpenJDK = "  Removing OpenJDK ...";
        Log().LogInfo(std::string(kOpenJDK));
        if (Error err = install::OpenJDK8Remove(); err.failed()) Log().LogWarning(err.text());
        EndIfStopped(kOpenJDK);
    } else {
        if (left.begun.Has(ops::InstallStep::kServices)) removeZelkServices();
        removeZelkDeps(zelk, left.begun);
    }
    zelkCleanup(zelk, flags, env_lines, left);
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

void removeZelkDeps(const model::ZELK& zelk, const ops::InstallSteps& begun) {
    using ops::InstallStep;
    if (!begun.Has(InstallStep::kOpenJDK) && !begun.Has(InstallStep::kNginx) && !begun.Has(InstallStep::kRabbitMQ)) {
        return;
    }
    spinning([&] {
        Log().LogInfo("Removing the third-party dependencies...");
        if (begun.Has(InstallStep::kNginx)) {
            step({.headline = "  Removing NGINX ...", .timing = "  Removed NGINX in {:.2f} seconds", .spinner = false},
                 [&] {
                     if (Error err = install::NginxRemove(zelk.Owner); err.failed()) Log().LogError(err.text());
                 });
        }
        bool removed = true;
        if (begun.Has(InstallStep::kRabbitMQ)) {
            step({.headline = "  Removing RabbitMQ ...",
                  .timing = "  Removed RabbitMQ in {:.2f} seconds",
                  .spinner = false},
                 [&] { removed = install::RabbitMQRemove(); });
        }
        if (begun.Has(InstallStep::kOpenJDK)) {
            step({.headline = "  Removing OpenJDK ...",
                  .timing = "  Removed OpenJDK in {:.2f} seconds",
                  .spinner = false},
                 [&] {
                     if (Error err = install::OpenJDK8Remove(); err.failed()) {
                         Log().LogWarning(err.text());
                         removed = false;
                     }
                 });
        }
        Summary(removed, "the third-party dependencies");
    });
}

EnvLinesRemoval EnvLinesRemoval::After(Error outcome) {
    EnvLinesRemoval removal;
    removal.state_ = outcome.failed() ? State::kFailed : State::kDone;
    removal.error_ = std::move(outcome);
    return removal;
}

void zelkCleanup(const model::ZELK& zelk, const model::ZELKFlags& flags, const EnvLinesRemoval& envLines,
                 const InstallLeft& left) {
    using ops::InstallStep;
    constexpr std::string_view kCleanup = "Removing the Zelk user and directories";
    Log().LogInfo(std::string(kCleanup));
    bool removed = true;
    // The lines go in with the directories: an install that never made
    // those added none.
    const bool directories = left.begun.Has(InstallStep::kDirectories);
    Error env_lines;
    if (envLines.state() != EnvLinesRemoval::State::kNotDone) {
        env_lines = envLines.error();
    } else if (directories) {
        env_lines = removeZelkEnvVars(ops::kEnvironmentFile);
    }
    if (env_lines.failed()) {
        Log().LogWarning(env_lines.text());
        removed = false;
    }
    // An install record names every part; without one, start-up's finds
    // decide what is known.
    const bool accounted = left.recorded && left.fault.empty();
    const Unrecorded unrecorded(zelk);
    const bool home_removed = !RemoveTree(zelk.Home).failed();
    if (!home_removed || (!accounted && !unrecorded.Home())) removed = false;
    if (flags.Clean) {
        // Without -clean the data and log directories stay on purpose.
        const InstalledState& installed = installedState();
        if (RemoveTree(zelk.Data, /*oneFileSystem=*/true).failed() ||
            (!accounted && !unrecorded.Dir(zelk.Data, "The data directory", "NRVL_DATA", installed.environmentData,
                                           &model::ZELK::Data))) {
            removed = false;
        }
        if (RemoveTree(zelk.Log, /*oneFileSystem=*/true).failed() ||
            (!accounted &&
             !unrecorded.Dir(zelk.Log, "The log directory", "NRVL_LOG", installed.environmentLog, &model::ZELK::Log))) {
            removed = false;
        }
        if (directories && RemoveTree(ops::kZelkConfigDir).failed()) removed = false;
        if (left.begun.Has(InstallStep::kNginx) && install::NginxCleanup().failed()) removed = false;
    }
    if (!zelk.Owner.empty() && zelk.Owner != "root") {
        std::vector<std::string> kept = {zelk.Data, zelk.Log, ops::kZelkConfigDir};
        if (!home_removed) kept.push_back(zelk.Home);
        for (std::string& backup : KeptUpgradeBackups()) kept.push_back(std::move(backup));
        if (!RemoveOwner(zelk.Owner, left, kept)) removed = false;
    }
    if (!accounted && !unrecorded.Owner()) removed = false;
    if (!ForgetOwner()) removed = false;
    ForgetUnfinishedInstall(left, zelk.Home.empty() || home_removed);
    // What a stop kept from running is no failure to sum up.
    EndIfStopped(kCleanup);
    Summary(removed, "Zelk user and directories");
}

}  // namespace zelk::driver
