#include "ops/upgrade_record.h"

#include <utility>

#include "ops/directories.h"
#include "ops/files.h"
#include "ops/paths.h"
#include "ops/properties.h"

namespace zelk::ops {

Error WriteUpgradeRecord(const UpgradeRecord& record) {
    if (Error err = MkdirAll(kUpgradeRecordDir, 0700); err.failed()) return err;
    return ReplaceFileAtomically(kUpgradeRecordFile, "home=" + record.home + "\nbackup=" + record.backup + "\n", 0600);
}

Result<std::optional<UpgradeRecord>> ReadUpgradeRecord() {
    if (!PathExistsNoFollow(kUpgradeRecordFile)) return std::optional<UpgradeRecord>();
    Result<Properties> file = ReadFile(kUpgradeRecordFile);
    if (!file) return file.error();
    UpgradeRecord record{file->Get("home"), file->Get("backup")};
    for (const char* name : {"home", "backup"}) {
        if (file->Get(name).empty()) return Error(std::string("read ") + kUpgradeRecordFile + ": no " + name + " line");
    }
    return std::optional(std::move(record));
}

Error DeleteUpgradeRecord() { return RemoveFile(kUpgradeRecordFile); }

}  // namespace zelk::ops
