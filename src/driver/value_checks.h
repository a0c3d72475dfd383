#pragma once

#include "model/error.h"
#include "model/rabbitmq.h"
#include "model/zelk.h"

namespace zelk::driver {

// Makes the install's three directories canonical and refuses, with a
// message naming the switch, the value and the rule, the first value that
// the host cannot carry safely: a control character in any value; a
// directory that is not absolute, holds a character other than ASCII
// letters, digits and "/._-+@", or is "/" or a system directory; an owner
// that is no valid user name. A password is named, never shown.
Error checkInstallValues(model::ZELK& zelk, const model::Rabbitmq& rabbitmq);

// Refuses an item of the two lists of zelk.yaml that holds a control
// character.
Error checkListValues(const model::ZELK& zelk);

}  // namespace zelk::driver
