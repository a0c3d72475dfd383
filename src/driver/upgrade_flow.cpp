#include "driver/upgrade_flow.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/backup_name.h"
#include "driver/consent.h"
#include "driver/current_run.h"
#include "driver/end_process.h"
#include "driver/exit_on_error.h"
#include "driver/install_flow.h"
#include "driver/installed_state.h"
#include "driver/log_file.h"
#include "driver/old_layout_removal.h"
#include "driver/service_control.h"
#include "driver/services.h"
#include "driver/step.h"
#include "driver/value_checks.h"
#include "install/keys.h"
#include "install/launcher.h"
#include "install/migration.h"
#include "install/nginx_backup.h"
#include "install/nginx_upgrade.h"
#include "install/openjdk.h"
#include "install/oracle_driver.h"
#include "install/rabbitmq_upgrade.h"
#include "ops/console.h"
#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/host_prepare.h"
#include "ops/installer_version.h"
#include "ops/logger.h"
#include "ops/paths.h"
#include "ops/process.h"
#include "ops/systemd.h"
#include "ops/telemetry.h"
#include "ops/upgrade_record.h"

namespace zelk::driver {

namespace {

ops::Logger& Log() { return ops::standardLogger(); }

// The keys file copied with its mode and owner, as one step. The backup and
// /etc/zelk are the old product user's to write: nothing there is followed,
// and a FIFO cannot hold the copy.
void CopyKeys(const ops::FileBelow& source, const ops::FileBelow& destination, const std::string& failure) {
    step({.failure = failure, .spinner = false},
         [&] { return ops::CopyBelow(source, destination, {.keep_mode_and_owner = true}).error(); });
}

// The old 1.3 layout after its rename: keys file and certificate snippet
// into the backup, the layout removed, user and host prepared afresh, keys
// file back and OpenJDK 8 installed.
void PrepareOldLayout(const model::ZELK& zelk, const std::string& backup) {
    const ops::FileBelow keys{ops::kZelkConfigDir, ops::kKeysName};
    const ops::FileBelow keys_copy{backup, ops::kKeysName};
    CopyKeys(keys, keys_copy, "unable to copy /etc/zelk/keys file to " + backup);
    // An installation put back after an earlier upgrade's removal, which
    // on the Red Hat family takes /etc/nginx, brought the snippet's copy
    // back with it.
    const bool snippet_kept = installedState().upgradePutBack && !ops::PathExistsNoFollow(ops::kSslCertSnippet) &&
                              install::HoldsNginxBackupFiles(backup);
    if (!snippet_kept) {
        const std::string snippet_out = "unable to copy NGINX SSL files to " + backup;
        step({.failure = snippet_out, .spinner = false}, [&] { return install::NginxBackupFiles(backup); });
    }

    Log().Infof("Removing Zelk v{} ...", installedState().installedVersion);
    spinning([&] {
        // Lines left in /etc/environment stay beside those the preparation
        // below adds: worth a warning, not the end of the upgrade.
        if (Error err = removeZelk13({zelk.Home, backup, zelk.Data, zelk.Log}); err.failed()) {
            Log().LogWarning(err.text());
        }
    });
    if (!zelk.Owner.empty() && zelk.Owner != "root") {
        // Re-created just below; one that is already gone is no failure.
        (void)ops::Run({"userdel", {"-f", zelk.Owner}}, ops::Capture::kNothing);
        (void)ops::Run({"groupdel", {zelk.Owner}}, ops::Capture::kNothing);
    }
    step({.failure = "Zelk installation failed"},
         [&] { return PrepareHost(zelk, logDirectoryLeftOut() ? ops::LogDir::kLeftOut : ops::LogDir::kMade); });

    CopyKeys(keys_copy, keys, fmt::format("unable to copy {} back to {}", keys_copy.path(), ops::kKeysFile));
    InstallOpenJDK();
}

void PrepareCurrentLayout(const model::ZELK& zelk) {
    step({.headline = "  Updating OpenJDK ...",
          .failure = "OpenJDK install failed",
          .timing = "  OpenJDK updated in {:.2f} seconds"},
         install::OpenJDK8Update);
    const std::string failure = "Unable to create Zelk home directory: " + zelk.Home;
    step({.failure = failure, .spinner = false},
         [&] { return ops::ZelkPrepareUpgrade(zelk.Home, zelk.Data, zelk.Log); });
}

// The old 1.3 layout's dependencies installed anew with its broker account,
// the password decrypted by the new launcher, and its certificate snippet
// put back over the one the NGINX installation wrote.
void ReinstallOldLayoutDeps(const model::ZELK& zelk, model::Rabbitmq rabbitmq, model::ZELKFlags flags,
                            const std::string& backup) {
    step({.name = "Decrypting the RabbitMQ password",
          .failure = "unable to decrypt the RabbitMQ password",
          .spinner = false},
         [&] {
             Result<std::string> clear = install::Decrypt(rabbitmq.Password);
             if (!clear) return clear.error();
             rabbitmq.Password = std::move(*clear);
             return Error();
         });
    // Asked after the old layout's removal and before NGINX is installed
    // again, which writes a new site file.
    flags.HTTP = false;
    flags.AMQP = install::IsAMQPEnabled();
    installDeps(zelk, rabbitmq, flags);
    const std::string failure = "unable to restore NGINX SSL files from " + backup;
    step({.name = "Restoring the NGINX SSL files", .failure = failure, .spinner = false},
         [&] { return install::NginxRestoreFiles(backup); });
}

// The rename of the home to the backup, recorded first so that a run after
// this one, should it stop before its end, finds the old installation. A
// rename that failed moved nothing: its record would only hold up the next
// run.
void RenameHome(const model::ZELK& zelk, const std::string& backup) {
    const InstalledState& installed = installedState();
    const ops::UpgradeRecord renamed{.home = zelk.Home,
                                     .backup = backup,
                                     .data = zelk.Data,
                                     .log = zelk.Log,
                                     .owner = zelk.Owner,
                                     .version = installed.installedVersion,
                                     .to = ops::installerVersion(),
                                     .layout = installed.zelk13Installed ? ops::kOldLayout : ops::kCurrentLayout,
                                     .inode = ops::EntryInode(zelk.Home)};
    const std::string unrecorded = fmt::format("Unable to record the upgrade in {}", ops::kUpgradeRecordFile);
    step({.failure = unrecorded, .spinner = false}, [&] { return ops::WriteUpgradeRecord(renamed); });
    const std::string failure = fmt::format("Unable to rename {} to {}", renamed.home, renamed.backup);
    step({.failure = failure, .spinner = false}, [&] {
        Error err = ops::RenameDir(renamed.home, renamed.backup);
        // rm logs its own failure, and the failure exit follows.
        if (err.failed()) (void)ops::DeleteUpgradeRecord();
        return err;
    });
    SetRenamedHome(renamed);
}

}  // namespace

void UpgradeFlow(const model::ZELK& zelk, const model::Rabbitmq& rabbitmq, const model::ZELKFlags& flags) {
    const InstalledState& installed = installedState();
    preUpgrade(zelk);
    // The two layouts' upgrades remove and keep different things: one that
    // cannot be told is not guessed.
    if (!installed.layoutUntold.empty()) {
        Log().Errorf(
            "Unable to tell the layout of the installation in {}: {}; give that file the installed version, "
            "or remove it if the installation is not of the old layout",
            zelk.Home, installed.layoutUntold);
        endProcess(1);
    }
    // Every later step acts on these values; a bad one ends the run before
    // the first change, the product info file included. The old layout's
    // owner, put back from an earlier upgrade's record, may have gone with
    // that upgrade's removal; this one makes it again.
    const bool owner_made_again = installed.zelk13Installed && installed.upgradePutBack;
    if (Error err = CheckInstalledValues(zelk, owner_made_again); err.failed()) {
        Log().LogError(err.text());
        endProcess(1);
    }
    // What the checks passed over stays out of the run.
    if (LogDirectoryGone(zelk.Log)) LeaveOutLogDirectory();
    acceptEULA();
    Log().Infof("Upgrading Zelk {} to version {}", installed.installedVersion, ops::installerVersion());
    stopServices();
    if (!installed.zelk13Installed) upgradeDeps(zelk.Home);
    SetParkedDriver(install::ParkOracleJarFile(zelk.Home));
    const std::string backup = prepareToUpgrade(zelk);
    const std::vector<std::string> not_migrated = upgradeZelk(zelk, backup);
    install::RestoreOracleJarFile(parkedDriver(), zelk.Home);
    SetParkedDriver(std::nullopt);
    if (installed.zelk13Installed) ReinstallOldLayoutDeps(zelk, rabbitmq, flags, backup);
    postInstall(zelk);
    startServices(!flags.HA);
    if (!not_migrated.empty()) {
        Log().Warningf("Not migrated, still in the backup {}: {}", backup, fmt::join(not_migrated, ", "));
    }
    ops::UpgradeSuccess(installed.installedVersion);
    // Ended well: no later run has a backup to put back.
    if (Error err = ops::DeleteUpgradeRecord(); err.failed()) Log().LogWarning(err.text());
}

void preUpgrade(const model::ZELK& zelk) {
    printZelkInfo(zelk);
    const std::string& installed = installedState().installedVersion;
    if (installed == ops::installerVersion()) {
        ops::Print(fmt::format("Zelk version {} is already installed. Nothing to do.\n\n", installed));
        endProcess(0);
    }
    ::umask(022);
}

std::string prepareToUpgrade(const model::ZELK& zelk) {
    const std::string backup =
        BackupDirName(zelk.Home, installedState().installedVersion, std::chrono::system_clock::now());
    const std::string renaming = fmt::format("Rename {} -> {}", zelk.Home, backup);
    step({.headline = renaming, .timing = "Time taken {:.2f} seconds", .spinner = false}, [&] {
        RenameHome(zelk, backup);
        if (installedState().zelk13Installed) {
            PrepareOldLayout(zelk, backup);
        } else {
            PrepareCurrentLayout(zelk);
        }
    });
    return backup;
}

void upgradeDeps(const std::string& home) {
    Log().LogInfo("Upgrading the third-party dependencies ...");
    step({.headline = "  Upgrading NGINX ...",
          .failure = "NGINX upgrade failed",
          .timing = "  NGINX upgraded in {:.2f} seconds"},
         [&] {
             Result<bool> upgraded = install::UpgradeNginx();
             if (!upgraded) return upgraded;
             // Rewritten whether or not the package changed.
             if (Error err = install::NginxUpdateConfig(home); err.failed()) return Result<bool>(err);
             return upgraded;
         });
    step({.headline = "  Upgrading RabbitMQ ...",
          .failure = "RabbitMQ upgrade failed",
          .timing = "  RabbitMQ upgraded in {:.2f} seconds"},
         install::UpgradeRabbitMQ);
}

std::vector<std::string> upgradeZelk(const model::ZELK& zelk, const std::string& backup) {
    const ops::LauncherCommand launcher = InstallLauncher(zelk);
    installServices(zelk, launcher, /*createUser=*/false);
    step({.name = "Reloading systemd", .failure = "Systemd reload services failed", .spinner = false},
         ops::ReloadSystemd);
    installTools(zelk);
    return install::CopyData(backup, zelk.Home, install::CreateApplication);
}

}  // namespace zelk::driver
