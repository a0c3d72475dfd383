/*
 * Keeps an UpgradeRecord as name=value lines in the one file kUpgradeRecordFile, through the
 * shared WriteRecord, ReadRecord and DeleteRecord helpers. The reader maps each line back to its
 * field by the same names the writer uses, so a run after one that stopped mid-upgrade gets back
 * what was written.
 */
#include "ops/upgrade_record.h"

#include <utility>

#include "ops/paths.h"
#include "ops/record_file.h"

namespace zelk::ops {

Error WriteUpgradeRecord(const UpgradeRecord& record) {
    // These names must match those read in ReadUpgradeRecord; renaming one on a single side drops
    // that field on the next read.
    return WriteRecord(kUpgradeRecordFile, {{"home", record.home},
                                            {"backup", record.backup},
                                            {"data", record.data},
                                            {"log", record.log},
                                            {"owner", record.owner},
                                            {"version", record.version},
                                            {"to", record.to},
                                            {"layout", record.layout},
                                            {"inode", record.inode}});
}

Result<std::optional<UpgradeRecord>> ReadUpgradeRecord() {
    Result<std::optional<Properties>> file = ReadRecord(kUpgradeRecordFile);
    if (!file) return file.error();
    // A missing file is no failure but an empty optional, which tells the caller that no upgrade
    // was under way.
    if (!*file) return std::optional<UpgradeRecord>();
    const Properties& lines = **file;
    // Only home and backup are required, since the old installation cannot be found without them;
    // the others read as "" from an earlier release's record.
    for (const char* name : {"home", "backup"}) {
        if (lines.Get(name).empty()) return Error(std::string("read ") + kUpgradeRecordFile + ": no " + name + " line");
    }
    return std::optional(UpgradeRecord{.home = lines.Get("home"),
                                       .backup = lines.Get("backup"),
                                       .data = lines.Get("data"),
                                       .log = lines.Get("log"),
                                       .owner = lines.Get("owner"),
                                       .version = lines.Get("version"),
                                       .to = lines.Get("to"),
                                       .layout = lines.Get("layout"),
                                       .inode = lines.Get("inode")});
}

Error DeleteUpgradeRecord() { return DeleteRecord(kUpgradeRecordFile); }

}  // namespace zelk::ops
