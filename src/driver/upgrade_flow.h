#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "model/rabbitmq.h"
#include "model/zelk.h"
#include "model/zelk_flags.h"

namespace zelk::driver {

// The upgrade command: the installed product in zelk.Home is renamed to a
// backup directory, the package's release installed under the old name and
// the configurations, applications and state migrated from the backup. An
// installation of the old 1.3 layout is removed and its host prepared afresh
// on the way, its dependencies installed anew with the broker settings in
// rabbitmq (cipher text password). Returns only when the new release runs;
// the files that did not migrate are then named in one warning with the
// backup that holds them.
void UpgradeFlow(const model::ZELK& zelk, const model::Rabbitmq& rabbitmq, const model::ZELKFlags& flags);

// Shows the installation found; ends the run with status 0 when it already
// has the installer's version, else sets the file-creation mask 0022.
void preUpgrade(const model::ZELK& zelk);

// Renames zelk.Home to its backup directory and prepares the host and the
// new, empty home; returns the backup directory.
std::string prepareToUpgrade(const model::ZELK& zelk);

// NGINX (its site file rewritten in any case) and RabbitMQ upgraded from the
// shipped packages where these are newer. Current layout only.
void upgradeDeps(const std::string& home);

// The launcher, the services, the systemd reload, the tools, then the
// migration from the backup directory; returns the files, below the backup,
// that did not migrate.
std::vector<std::string> upgradeZelk(const model::ZELK& zelk, const std::string& backup);

}  // namespace zelk::driver
