#pragma once

#include "model/error.h"
#include "model/rabbitmq.h"
#include "model/zelk.h"
#include "model/zelk_flags.h"
#include "ops/host_prepare.h"
#include "ops/service_installer.h"

namespace zelk::driver {

// The install command, from the check of the installation directory to the
// success telemetry. Returns only when everything is installed and started.
void InstallFlow(const model::ZELK& zelk, const model::Rabbitmq& rabbitmq, const model::ZELKFlags& flags);

// Returns when the installation directory is free (with the file-creation
// mask 0022 from then on); otherwise ends the run: status 1 when nothing is
// installed there, 0 after the found-installation notices.
void preInstall(const model::ZELK& zelk);

// Base packages, the system user, directories and environment lines.
void prepareToInstall(const model::ZELK& zelk);

// The host work of prepareToInstall, without its step lines; also prepares
// the host again for the upgrade of the old 1.3 layout, which may leave out
// a log directory its checks found gone.
Error PrepareHost(const model::ZELK& zelk, ops::LogDir logDir = ops::LogDir::kMade);

// OpenJDK 8, NGINX, then Erlang and RabbitMQ. Also used by the upgrade of the
// old 1.3 layout.
void installDeps(const model::ZELK& zelk, const model::Rabbitmq& rabbitmq, const model::ZELKFlags& flags);

// The OpenJDK 8 step of installDeps.
void InstallOpenJDK();

// The launcher installed into zelk.Home under the spinner, and the keys file
// written for the broker account keys in the same step (install). Returns
// the command that installs the launcher-run services.
ops::LauncherCommand InstallLauncher(const model::ZELK& zelk, const model::Rabbitmq& keys);

// The same without the keys file (upgrade: the old installation's stays).
ops::LauncherCommand InstallLauncher(const model::ZELK& zelk);

// The launcher and keys file, the services, the systemd reload and the tools.
void installZelk(const model::ZELK& zelk, const model::Rabbitmq& rabbitmq);

}  // namespace zelk::driver
