#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ops/upgrade_record.h"

namespace zelk::driver {

// An upgrade that stops between the rename of the home and its good end
// leaves the old installation in the backup directory and the record of the
// two (ops/upgrade_record.h). These tell the administrator where it is and
// how to put it back. The commands given leave the record: once the backup
// is back in the home, the next upgrade takes from it what the host no
// longer shows of the installation, and deletes it when it ends well.

// For install and upgrade, before anything changes: while a record is
// there, logs where the old installation is and the commands that put it
// back in place, and ends the run with status 1. A record whose backup is
// back in place (PutBackUpgrade) only gets an info line.
void RefuseAfterInterruptedUpgrade();

// The record of an earlier upgrade whose backup has been put back: the
// backup is gone and the home is there with the inode it was renamed with.
// None without a record, for one that cannot be read, and for one an
// earlier release wrote, which cannot tell.
std::optional<ops::UpgradeRecord> PutBackUpgrade();

// For remove: the upgrade backups of this installation, which it keeps: the
// record's, when it is there, and every directory beside the installed home
// that has a backup's name.
std::vector<std::string> KeptUpgradeBackups();

// For -v: the line that says an upgrade did not finish, with a line break;
// "" when no record is there or its backup is back in place.
std::string UnfinishedUpgradeLine();

// The closing lines of a failure exit or a stop of this upgrade: once it
// has renamed the home, where the old installation is and how to put it
// back; before, the services it stopped and how to start them. Nothing
// when it has done neither.
void LogWayBack();

// For remove, which goes on: names the record's backup while it is there,
// and in one warning every other directory beside the installed home that
// has a backup's name (BackupDirName); all of them stay. Then deletes the
// record, as the installation it was made for is gone.
void ReportBackupAtRemoval();

}  // namespace zelk::driver
