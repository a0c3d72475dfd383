/*
 * Stores the owner record as owner= and made= properties through the record-file helpers.
 * RecordOwnerFound reads the record before writing, so a made=yes record for the same owner is
 * kept.
 */
#include "ops/owner_record.h"

#include <utility>

#include "ops/paths.h"
#include "ops/record_file.h"

namespace zelk::ops {

Error WriteOwnerRecord(const OwnerRecord& record) {
    return WriteRecord(kOwnerRecordFile, {{"owner", record.owner}, {"made", record.made ? "yes" : "no"}});
}

Error RecordOwnerFound(const std::string& owner) {
    Result<std::optional<OwnerRecord>> recorded = ReadOwnerRecord();
    // A failed read or a missing record falls through, and the record is written as found.
    if (recorded && *recorded && (*recorded)->owner == owner && (*recorded)->made) return Error();
    return WriteOwnerRecord({.owner = owner, .made = false});
}

Result<std::optional<OwnerRecord>> ReadOwnerRecord() {
    Result<std::optional<Properties>> file = ReadRecord(kOwnerRecordFile);
    if (!file) return file.error();
    if (!*file) return std::optional<OwnerRecord>();
    // Any made value but "yes", a missing one included, reads as found.
    OwnerRecord record{(*file)->Get("owner"), (*file)->Get("made") == "yes"};
    if (record.owner.empty()) return Error(std::string("read ") + kOwnerRecordFile + ": no owner line");
    return std::optional(std::move(record));
}

Error DeleteOwnerRecord() { return DeleteRecord(kOwnerRecordFile); }

}  // namespace zelk::ops
