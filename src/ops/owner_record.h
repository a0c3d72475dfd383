#pragma once

#include <optional>
#include <string>

#include "model/error.h"
#include "model/result.h"

namespace zelk::ops {

// The installation's owner account and whether this installer made it
// (useradd succeeded) or found it (an account of the host, such as daemon
// or a person's login): remove deletes only an account the installer made.
// Written with the install's own record, before any record names the owner,
// and again by the host preparation once its useradd made the account;
// deleted by remove unless it names an account the installer made that is
// still on the host.
struct OwnerRecord {
    std::string owner;
    bool made = false;
};

// Writes the record to kOwnerRecordFile as "owner=" and "made=" lines (see
// WriteRecord).
Error WriteOwnerRecord(const OwnerRecord& record);

// Records owner as found on the host (made=no), before anything of the
// install could make it. A record that already says the installer made this
// owner stays: the run is a re-run after a failed install, whose useradd made
// it, or an account a removal could not delete.
Error RecordOwnerFound(const std::string& owner);

// The record; none when there is no file, as for an installation that an
// earlier release made. A file that cannot be read, or without its owner
// line, is the error.
Result<std::optional<OwnerRecord>> ReadOwnerRecord();

// Deletes the record; no file is no failure.
Error DeleteOwnerRecord();

}  // namespace zelk::ops
