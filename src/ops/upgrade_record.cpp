#include "ops/upgrade_record.h"

#include <utility>

#include "ops/paths.h"
#include "ops/record_file.h"

namespace zelk::ops {

Error WriteUpgradeRecord(const UpgradeRecord& record) {
    return WriteRecord(kUpgradeRecordFile, {{"home", record.home}, {"backup", record.backup}});
}

Result<std::optional<UpgradeRecord>> ReadUpgradeRecord() {
    Result<std::optional<Properties>> file = ReadRecord(kUpgradeRecordFile);
    if (!file) return file.error();
    if (!*file) return std::optional<UpgradeRecord>();
    UpgradeRecord record{(*file)->Get("home"), (*file)->Get("backup")};
    for (const char* name : {"home", "backup"}) {
        if ((*file)->Get(name).empty()) {
            return Error(std::string("read ") + kUpgradeRecordFile + ": no " + name + " line");
        }
    }
    return std::optional(std::move(record));
}

Error DeleteUpgradeRecord() { return DeleteRecord(kUpgradeRecordFile); }

}  // namespace zelk::ops
