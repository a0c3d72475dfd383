#pragma once

#include "driver/unfinished_install.h"
#include "model/error.h"
#include "model/zelk.h"
#include "model/zelk_flags.h"
#include "ops/install_record.h"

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
// OpenJDK 8, those of them an install began (all but after an install that
// did not finish), under the spinner. The summary line reflects RabbitMQ and
// OpenJDK only: a failed NGINX removal shows as its own error line. Nothing,
// not even the lines, when none was begun.
void removeZelkDeps(const model::ZELK& zelk, const ops::InstallSteps& begun = ops::InstallSteps::All());

// How far this run has got with taking the product's environment lines out
// of /etc/environment: not yet, done, or failed with the reason.
class EnvLinesRemoval {
  public:
    enum class State { kNotDone, kDone, kFailed };

    // Not done: the cleanup removes the lines itself.
    EnvLinesRemoval() = default;
    // Done earlier in this run, with its outcome.
    static EnvLinesRemoval After(Error outcome);

    State state() const { return state_; }
    // Why it failed; no failure in the other states.
    const Error& error() const { return error_; }

  private:
    State state_ = State::kNotDone;
    Error error_;
};

// Removes the environment lines, the home directory and, with Clean, the
// data and log directories, /etc/zelk and the certificate files, then the
// owner user and group (not for "" or "root"), what it keeps given to root
// first; a summary line closes it. After an install that did not finish,
// only what it began: the lines and directories with its directories, the
// certificate files with NGINX.
// What start-up did not record (the home missing, a directory without its
// line, a home still root's) is not removed: a warning names it, from
// /etc/environment or installed.yaml, while it is still on the host, and the
// summary is the failure line. An earlier removal of the environment lines
// in this run (the old layout's removal makes one) is reported here in its
// place; when none was done the lines are removed here.
void zelkCleanup(const model::ZELK& zelk, const model::ZELKFlags& flags, const EnvLinesRemoval& envLines = {},
                 const InstallLeft& left = {});

}  // namespace zelk::driver
