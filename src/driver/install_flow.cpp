/*
 * Runs the install command as a fixed sequence: it checks that the home is free, asks for consent,
 * saves and logs the parameters, records the install, changes the host, then reports success and
 * forgets the record. Each piece of work that changes the host goes through Recorded, which marks
 * its install step as begun before running it. A remove after a stop can then take off exactly the
 * steps that began. The step helper supplies the headline, failure message, timing line and
 * spinner for each stage.
 */
#include "driver/install_flow.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>

#include "driver/consent.h"
#include "driver/end_process.h"
#include "driver/installed_state.h"
#include "driver/service_control.h"
#include "driver/services.h"
#include "driver/step.h"
#include "driver/unfinished_install.h"
#include "install/keys.h"
#include "install/launcher.h"
#include "install/launcher_home.h"
#include "install/nginx.h"
#include "install/openjdk.h"
#include "install/rabbitmq.h"
#include "ops/console.h"
#include "ops/host_check.h"
#include "ops/host_prepare.h"
#include "ops/installer_version.h"
#include "ops/logger.h"
#include "ops/systemd.h"
#include "ops/telemetry.h"
#include "ops/telemetry_state.h"

namespace zelk::driver {

namespace {

// The work of a step that changes the host, once the install's record says
// it began: a remove after a stop takes off what began, and nothing else.
Error Recorded(ops::InstallStep begun, const std::function<Error()>& work) {
    // The step is marked before its work runs, so work that fails half-way is still known to have
    // begun. If the marking itself fails, the work never runs.
    if (Error err = BeginInstallStep(begun); err.failed()) return err;
    return work();
}

// The launcher's step: its installation, then then's work.
ops::LauncherCommand LauncherStep(const model::ZELK& zelk, const std::function<Error()>& then) {
    std::optional<ops::LauncherCommand> launcher;
    step({.name = "Installing the Launcher service", .failure = "Launcher service install failed"}, [&] {
        if (Error err = BeginInstallStep(ops::InstallStep::kServices); err.failed()) return err;
        Result<install::InstalledLauncher> made = install::Launcher(zelk.Home, zelk.Owner);
        if (!made) return made.error();
        install::SetLauncherHome(std::move(made->home));
        launcher = std::move(made->command);
        // then() runs only after the launcher is installed and inside the same step, so a failure
        // of then() is reported as the launcher step's failure.
        return then();
    });
    // launcher is filled only after install::Launcher succeeded inside the step's work.
    return std::move(*launcher);
}

}  // namespace

void InstallFlow(const model::ZELK& zelk, const model::Rabbitmq& rabbitmq, const model::ZELKFlags& flags) {
    preInstall(zelk);
    acceptEULA();
    ops::standardLogger().LogInfo("Installing Norvalis Zelk version " + ops::installerVersion());
    // The parameters are saved after acceptEULA, so the telemetry consent written is the one just
    // chosen.
    saveParameters(zelk, rabbitmq, ops::telemetryState().deviceUid);
    printParameters(zelk, rabbitmq, flags);
    // From here on the host changes: a run that does not end well leaves
    // the record of what it was installing.
    RecordInstall(zelk);
    prepareToInstall(zelk);
    installDeps(zelk, rabbitmq, flags);
    installZelk(zelk, rabbitmq);
    postInstall(zelk);
    startServices(!flags.HA);
    ops::InstallSuccess();
    // The record is forgotten only after the success report. Any earlier end of the run leaves it
    // in place for a later remove.
    ForgetInstall();
}

void preInstall(const model::ZELK& zelk) {
    ops::standardLogger().LogDebug("Checking Zelk installation directory: " + zelk.Home);
    const InstalledState& found = installedState();
    const std::string& installed = found.installedVersion;
    // An installation found is never joined by a second one elsewhere: both
    // would share the product's user, keys file and units.
    if (installed.empty()) {
        struct stat st;
        // Any stat result other than ENOENT counts as the directory existing, including success
        // and errors such as a denied permission.
        if (::stat(zelk.Home.c_str(), &st) != 0 && errno == ENOENT) {
            ::umask(022);
            return;
        }
        ops::standardLogger().LogError(fmt::format("Zelk installation directory '{}' already exists", zelk.Home));
        endProcess(1);
    }
    // Another home in this run's switches names no installation.
    printZelkInfo(zelk.Home == found.installedHome ? zelk : installedZelk());
    // With an equal version there is nothing to do; otherwise the notice points to upgrade. Either
    // way the run ends with status 0 below.
    if (installed == ops::installerVersion()) {
        ops::Print(fmt::format("Zelk version {} is already installed. Nothing to do.\n\n", installed));
    } else {
        ops::Print(fmt::format("Use './installer upgrade' to upgrade Zelk v{} to version {}.\n\n", installed,
                               ops::installerVersion()));
    }
    endProcess(0);
}

void prepareToInstall(const model::ZELK& zelk) {
    step({.headline = "Setting up the system ...",
          .failure = "Zelk installation failed",
          .timing = "Time taken {:.2f} seconds",
          .spinner = false},
         [&] {
             if (ops::VerifyRedhatSelinuxStatus()) {
                 ops::standardLogger().LogWarning(
                     "SELinux is enabled. Please refer to the documentation to configure SELinux.");
             }
             (void)ops::VerifyRedhatFirewallStatus();  // only its warnings matter here
             // Only the host work runs under the spinner. The SELinux and firewall warnings are
             // logged before it starts.
             return spinning([&] { return PrepareHost(zelk); });
         });
}

Error PrepareHost(const model::ZELK& zelk, ops::LogDir logDir) {
    // CommonTasks runs before any install step is marked, so it is never recorded.
    if (Error err = ops::CommonTasks(); err.failed()) return err;
    // The owner is recorded and prepared first. If it fails, the function returns before the
    // directories are recorded or touched.
    if (Error err = Recorded(ops::InstallStep::kOwner, [&] { return ops::PrepareOwner(zelk.Owner); }); err.failed()) {
        return err;
    }
    return Recorded(ops::InstallStep::kDirectories,
                    [&] { return ops::PrepareProductDirs(zelk.Home, zelk.Data, zelk.Log, logDir); });
}

void installDeps(const model::ZELK& zelk, const model::Rabbitmq& rabbitmq, const model::ZELKFlags& flags) {
    ops::standardLogger().LogInfo("Installing the third-party dependencies ...");
    InstallOpenJDK();
    step({.headline = "  Installing NGINX ...",
          .failure = "NGINX install failed",
          .timing = "  NGINX installed in {:.2f} seconds"},
         [&] {
             return Recorded(ops::InstallStep::kNginx,
                             [&] { return install::Nginx(zelk.Home, zelk.Owner, flags.HTTP, flags.AMQP); });
         });
    step({.headline = "  Installing RabbitMQ ...",
          .failure = "RabbitMQ install failed",
          .timing = "  RabbitMQ installed in {:.2f} seconds"},
         [&] { return Recorded(ops::InstallStep::kRabbitMQ, [&] { return install::Rabbit(rabbitmq); }); });
}

void InstallOpenJDK() {
    step({.headline = "  Installing OpenJDK ...",
          .failure = "OpenJDK install failed",
          .timing = "  OpenJDK installed in {:.2f} seconds"},
         [] { return Recorded(ops::InstallStep::kOpenJDK, install::OpenJDK8Install); });
}

ops::LauncherCommand InstallLauncher(const model::ZELK& zelk, const model::Rabbitmq& keys) {
    return LauncherStep(zelk,
                        [&] { return install::CreateKeysFile(zelk.Home, keys.Username, keys.Password, keys.VHost); });
}

ops::LauncherCommand InstallLauncher(const model::ZELK& zelk) {
    // There is no follow-up work here; the empty Error counts as success.
    return LauncherStep(zelk, [] { return Error(); });
}

void installZelk(const model::ZELK& zelk, const model::Rabbitmq& rabbitmq) {
    const ops::LauncherCommand launcher = InstallLauncher(zelk, rabbitmq);
    installServices(zelk, launcher, /*createUser=*/true);
    step({.name = "Reloading systemd", .failure = "Systemd reload services failed", .spinner = false},
         ops::ReloadSystemd);
    installTools(zelk);
}

}  // namespace zelk::driver
