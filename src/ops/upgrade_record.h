#pragma once

#include <optional>
#include <string>

#include "model/error.h"
#include "model/result.h"

namespace zelk::ops {

// An upgrade under way: the installation directory it renames and the
// backup directory that the old installation becomes, with what the host
// may no longer show of that installation once the upgrade has gone on (the
// old layout's removal takes its manifest, its lines in /etc/environment
// and its user). Written before the rename and deleted when the upgrade has
// ended well, so that a run after one that stopped in between finds where
// the old installation is, and, once it is put back, what it was.
struct UpgradeRecord {
    std::string home;
    std::string backup;
    // The fields below are "" in a record an earlier release wrote.
    std::string data;
    std::string log;
    std::string owner;
    std::string version;  // the installed version the upgrade replaces
    std::string to;       // the version it installs
    std::string layout;   // kOldLayout or kCurrentLayout
    // The home's inode number (EntryInode) as it was renamed: the home put
    // back from the backup shows it again, a new one does not.
    std::string inode;
};

// The record's names for the two layouts.
inline constexpr const char* kOldLayout = "1.3";
inline constexpr const char* kCurrentLayout = "current";

// Writes the record to kUpgradeRecordFile as "home=", "backup=", "data=",
// "log=", "owner=", "version=", "to=", "layout=" and "inode=" lines (see
// WriteRecord).
Error WriteUpgradeRecord(const UpgradeRecord& record);

// The record, none when there is no file; a file that cannot be read, or
// that lacks its home or backup line, is the error ("read <path>: no
// backup line"). The other lines may be missing, as in an earlier
// release's record.
Result<std::optional<UpgradeRecord>> ReadUpgradeRecord();

// Deletes the record; no file is no failure.
Error DeleteUpgradeRecord();

}  // namespace zelk::ops
