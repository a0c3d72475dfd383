#pragma once

#include <string>

#include "model/zelk.h"

namespace zelk::driver {

// What start-up found installed on the host (from /etc/environment and the
// installed version manifest). Set once by start-up, read everywhere after.
struct InstalledState {
    std::string installedHome;     // NRVL_HOME
    std::string installedData;     // NRVL_DATA
    std::string installedLog;      // NRVL_LOG
    std::string installedOwner;    // the user owning installedHome
    std::string installedVersion;  // "" when nothing is installed; "Unknown" when its manifest is unreadable
    bool zelk13Installed = false;  // the installation has the old 1.3 layout
    std::string localRepository;   // NORVALIS_LOCAL_REPOSITORY of the old layout
    // Why the layout cannot be told ("" when it can): the old layout's
    // manifest is there, but without a version. The upgrade refuses.
    std::string layoutUntold;
    // The home is the backup of an earlier upgrade that did not end, put
    // back in place: what the host no longer shows of it came from that
    // upgrade's record (PutBackUpgrade).
    bool upgradePutBack = false;
    // NRVL_DATA and NRVL_LOG as /etc/environment gives them, also when the
    // home is missing and installedData and installedLog stay "": remove
    // names what it leaves.
    std::string environmentData;
    std::string environmentLog;
};

const InstalledState& installedState();
// The installed product's places and owner as an installation record.
model::ZELK installedZelk();
// For start-up only.
void SetInstalledState(InstalledState state);

}  // namespace zelk::driver
