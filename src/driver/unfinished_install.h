#pragma once

#include <string>

#include "model/zelk.h"

namespace zelk::driver {

// An install that stops between its first change to the host and its good
// end, failed or killed, leaves its record (ops/install_record.h). These
// tell the runs after it that the installation is incomplete, and let
// remove take off what it left.

// For install, before its first change: records the install of this
// version with this record's places and owner; a failure ends the run.
void RecordInstall(const model::ZELK& zelk);

// For install, once it has ended well: the record goes; a failure to delete
// it is a warning.
void ForgetInstall();

// For install and upgrade, before anything changes: while a record is
// there, says which install did not finish and how to start it afresh, and
// ends the run with status 1.
void RefuseAfterUnfinishedInstall();

// For -v: the line that says the installation is incomplete, with a line
// break; "" when no record is there.
std::string UnfinishedInstallLine();

// For remove: the places and owner from the record where /etc/environment
// and the home lack them (a home still root's has no owner yet), with a
// warning that names the install; nothing when no record is there.
void TakeUnfinishedInstall(model::ZELK& zelk);

}  // namespace zelk::driver
