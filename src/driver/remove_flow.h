#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/error.h"
#include "model/zelk.h"
#include "model/zelk_flags.h"

namespace zelk::driver {

// The remove command, from the installed product's record and the -clean and
// -force switches. Refuses (status 1, nothing changed) only when an installed
// version differs from the installer's and -force is not set. Otherwise every
// step runs whatever the earlier ones gave, failures go to the log and the
// summary lines, and it returns; nothing found installed just means the steps
// get empty paths, but for what the record of an install that did not
// finish gives. The backup of an upgrade that did not end is named last,
// and stays.
void RemoveFlow(const model::ZELK& zelk, const model::ZELKFlags& flags);

// Stops and deletes the launcher, schema browser and system logger units and
// reloads systemd, under the spinner, with a summary line.
void removeZelkServices();

// Removes NGINX (from the owner's group too), RabbitMQ with Erlang and
// OpenJDK 8, under the spinner. The summary line reflects RabbitMQ and
// OpenJDK only: a failed NGINX removal shows as its own error line.
void removeZelkDeps(const model::ZELK& zelk);

// Removes an installation of the old 1.3 layout: its packages, package
// repository, web root, the group membership of www-data, its local
// repository and its environment lines, under the spinner. Failures of the
// programs are only logged; the failure to take the environment lines out of
// /etc/environment is returned unlogged, for the caller to report. Leaves
// OpenJDK and the systemd units alone. The local repository is kept when it
// is, holds or lies inside one of the kept directories (the installation,
// its backup, data and log directories), the working directory (the
// package) or /etc/zelk.
Error removeZelk13(const std::vector<std::string>& kept);

// Removes the environment lines, the home directory and, with Clean, the
// data and log directories, /etc/zelk and the certificate files, then the
// owner user and group (not for "" or "root"); a summary line closes it.
// What start-up did not record (the home missing, a directory without its
// line, a home still root's) is not removed: a warning names it, from
// /etc/environment or installed.yaml, while it is still on the host, and the
// summary is the failure line. envLines is the outcome of an earlier removal
// of the environment lines in this run (the old layout's removal makes
// one), reported here in its place; without it the lines are removed here.
void zelkCleanup(const model::ZELK& zelk, const model::ZELKFlags& flags,
                 const std::optional<Error>& envLines = std::nullopt);

}  // namespace zelk::driver
