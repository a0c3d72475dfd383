#pragma once

#include <optional>
#include <string>

#include "model/error.h"
#include "model/result.h"

namespace zelk::ops {

// An upgrade under way: the installation directory it renames and the
// backup directory that the old installation becomes. Written before the
// rename and deleted when the upgrade has ended well, so that a run after
// one that stopped in between finds where the old installation is.
struct UpgradeRecord {
    std::string home;
    std::string backup;
};

// Writes the record to kUpgradeRecordFile as "home=" and "backup=" lines
// (see WriteRecord).
Error WriteUpgradeRecord(const UpgradeRecord& record);

// The record, none when there is no file; a file that cannot be read, or
// that lacks either line, is the error ("read <path>: no backup line").
Result<std::optional<UpgradeRecord>> ReadUpgradeRecord();

// Deletes the record; no file is no failure.
Error DeleteUpgradeRecord();

}  // namespace zelk::ops
