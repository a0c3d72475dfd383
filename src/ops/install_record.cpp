#include "ops/install_record.h"

#include <utility>

#include "ops/paths.h"
#include "ops/record_file.h"

namespace zelk::ops {

Error WriteInstallRecord(const InstallRecord& record) {
    return WriteRecord(kInstallRecordFile, {{"version", record.version},
                                            {"home", record.home},
                                            {"data", record.data},
                                            {"log", record.log},
                                            {"owner", record.owner}});
}

Result<std::optional<InstallRecord>> ReadInstallRecord() {
    Result<std::optional<Properties>> file = ReadRecord(kInstallRecordFile);
    if (!file) return file.error();
    if (!*file) return std::optional<InstallRecord>();
    const Properties& lines = **file;
    InstallRecord record{lines.Get("version"), lines.Get("home"), lines.Get("data"), lines.Get("log"),
                         lines.Get("owner")};
    if (record.home.empty()) return Error(std::string("read ") + kInstallRecordFile + ": no home line");
    return std::optional(std::move(record));
}

Error DeleteInstallRecord() { return DeleteRecord(kInstallRecordFile); }

}  // namespace zelk::ops
