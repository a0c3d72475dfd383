#pragma once

namespace zelk::driver {

// An upgrade that stops between the rename of the home and its good end
// leaves the old installation in the backup directory and the record of the
// two (ops/upgrade_record.h). These tell the administrator where it is and
// how to put it back.

// For install and upgrade, before anything changes: while a record is
// there, logs where the old installation is and the commands that put it
// back in place, and ends the run with status 1.
void RefuseAfterInterruptedUpgrade();

// The closing lines of a failure exit or a stop of this upgrade: once it
// has renamed the home, where the old installation is and how to put it
// back; before, the services it stopped and how to start them. Nothing
// when it has done neither.
void LogWayBack();

// For remove, which goes on: names the record's backup, and in one warning
// every other directory beside the installed home that has a backup's name
// (BackupDirName); all of them stay. Then deletes the record, as the
// installation it was made for is gone.
void ReportBackupAtRemoval();

}  // namespace zelk::driver
