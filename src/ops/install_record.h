#pragma once

#include <optional>
#include <string>

#include "model/error.h"
#include "model/result.h"

namespace zelk::ops {

// An install under way: written before the install's first change to the
// host and deleted when it has ended well. While it is there, the
// installation is incomplete, whatever else the host shows (a version file
// written before a later step failed), and the record says where its parts
// are for remove to take them off.
struct InstallRecord {
    std::string version;
    std::string home;
    std::string data;
    std::string log;
    std::string owner;
};

// Writes the record to kInstallRecordFile as "version=", "home=", "data=",
// "log=" and "owner=" lines (see WriteRecord).
Error WriteInstallRecord(const InstallRecord& record);

// The record; none when there is no file. A file that cannot be read, or
// without its home line, is the error.
Result<std::optional<InstallRecord>> ReadInstallRecord();

// Deletes the record; no file is no failure.
Error DeleteInstallRecord();

}  // namespace zelk::ops
