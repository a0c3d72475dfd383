#pragma once

#include <string>

#include "model/zelk.h"
#include "ops/install_record.h"

namespace zelk::driver {

// An install that stops between its first change to the host and its good
// end, failed or killed, leaves its record (ops/install_record.h). These
// tell the runs after it that the installation is incomplete, and let
// remove take off what it began and nothing else.

// For install, before its first change: records the owner as found on the
// host, then the install of this version with this record's places and
// owner, its system step begun; a failure ends the run.
void RecordInstall(const model::ZELK& zelk);

// For install, before each later step that changes the host: the step goes
// into the record. Nothing outside an install that recorded itself (the
// upgrade of the old layout prepares the host with the same steps).
Error BeginInstallStep(ops::InstallStep step);

// For install, once it has ended well: the record goes; a failure to delete
// it is a warning.
void ForgetInstall();

// For install and upgrade, before anything changes: while a record of an
// install that changed what remove takes off is there, says which install
// did not finish and how to start it afresh, and ends the run with status 1.
// One that ended in its system step left nothing to take off: the next
// install runs as the first would, and writes its own record.
void RefuseAfterUnfinishedInstall();

// For -v: the line that says the installation is incomplete, with a line
// break; "" when no record of an install that changed the host is there.
std::string UnfinishedInstallLine();

// For remove: what an install that did not finish left.
struct InstallLeft {
    // What remove takes off: everything, when no install record is there.
    ops::InstallSteps begun = ops::InstallSteps::All();
    // An install record was there, whole or not.
    bool recorded = false;
    // Why the record could not be read whole; "" when it could.
    std::string fault;
};

// For remove: the places and owner from the record where /etc/environment
// and the home lack them (a home still root's has no owner yet), those of
// the steps the install never began cleared, with a warning that names the
// install and one that names what it never reached.
InstallLeft TakeUnfinishedInstall(model::ZELK& zelk);

// For remove, at its end: deletes the record once what it recorded is gone
// (homeGone: the home removed, or never made), and a record that could not
// be read whole in any case, with a warning naming it, so that it holds up
// no later install.
void ForgetUnfinishedInstall(const InstallLeft& left, bool homeGone);

}  // namespace zelk::driver
