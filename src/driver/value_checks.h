#pragma once

#include <string>

#include "model/error.h"
#include "model/rabbitmq.h"
#include "model/zelk.h"

namespace zelk::driver {

// Makes the install's three directories canonical and refuses, with a
// message naming the switch, the value and the rule, the first value that
// the host cannot carry safely: a control character in any value; a
// directory that, as written or as it resolves on the host, is not
// absolute, holds a character other than ASCII letters, digits and
// "/._-+@", or is "/" or a system directory, or that is reached through a
// directory a user other than root can write or other users may not
// search; home, data and log equal to or inside one another; an owner name
// that the files and programs it goes to cannot carry, or root's account.
// A password is named, never shown.
Error CheckInstallValues(model::ZELK& zelk, const model::Rabbitmq& rabbitmq);

// The directory rules for the installation an upgrade acts on, as
// /etc/environment recorded it: home and data set and present, a log
// directory checked when it is there, none inside another (the message
// says which to move and which line to change), only the characters that
// the files the upgrade writes would read otherwise refused, and, unless
// owner_made_again (the upgrade makes the owner afresh), an owner the user
// database knows. The message names the variable (or the owner), the value
// and the rule.
Error CheckInstalledValues(const model::ZELK& zelk, bool owner_made_again = false);

// Whether an installation's log directory is gone: the upgrade's checks
// pass over it, and the run leaves it out.
bool LogDirectoryGone(const std::string& log);

// Refuses an item of the two lists of zelk.yaml that holds a control
// character.
Error CheckListValues(const model::ZELK& zelk);

}  // namespace zelk::driver
