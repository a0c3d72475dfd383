#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/error.h"
#include "model/result.h"
#include "ops/properties.h"

namespace zelk::ops {

// The installer's own records of what it has done to the host, each a file
// of "name=value" lines in kInstallerRecordDir: root's alone to read and
// write (the product user owns /etc/zelk and the installation), and kept
// across a reboot.

// A record's name and value.
using RecordField = std::pair<std::string, std::string>;

// Writes the record at path, fields in order, whole or not at all (see
// ReplaceFileAtPath), the file 0600 in a directory made 0700 when
// missing. A value holding a line break would read back as another line:
// "record <path>: a value holds a line break".
Error WriteRecord(const std::string& path, const std::vector<RecordField>& fields);

// The record at path; none when there is no file. A file that cannot be
// read is the error.
Result<std::optional<Properties>> ReadRecord(const std::string& path);

// Deletes the record at path, and kInstallerRecordDir when no other record
// is left in it; no file is no failure ("remove <path>: <reason>"
// otherwise).
Error DeleteRecord(const std::string& path);

}  // namespace zelk::ops
