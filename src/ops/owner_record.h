#pragma once

#include <optional>
#include <string>

#include "model/error.h"
#include "model/result.h"

namespace zelk::ops {

// The installation's owner account and whether this installer made it
// (useradd succeeded) or found it (an account of the host, such as daemon
// or a person's login): remove deletes only an account the installer made.
// Written by the host preparation of an install before its useradd, and
// deleted by remove once the installation is gone.
struct OwnerRecord {
    std::string owner;
    bool made = false;
};

// Writes the record to kOwnerRecordFile as "owner=" and "made=" lines (see
// WriteRecord).
Error WriteOwnerRecord(const OwnerRecord& record);

// The record; none when there is no file, as for an installation that an
// earlier release made. A file that cannot be read, or without its owner
// line, is the error.
Result<std::optional<OwnerRecord>> ReadOwnerRecord();

// Deletes the record; no file is no failure.
Error DeleteOwnerRecord();

}  // namespace zelk::ops
