#include "driver/interrupted_upgrade.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "driver/current_run.h"
#include "driver/end_process.h"
#include "ops/ascii.h"
#include "ops/files.h"
#include "ops/logger.h"
#include "ops/paths.h"
#include "ops/upgrade_record.h"

namespace zelk::driver {

namespace {

ops::Logger& Log() { return ops::standardLogger(); }

// A path as a shell word the administrator can paste: as it is when it
// holds nothing the shell would act on, else in single quotes.
std::string ShellWord(const std::string& path) {
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return ops::IsAsciiAlnum(c) || std::string_view("/._+@-").find(c) != std::string_view::npos;
    });
    if (plain) return path;
    std::string word = "'";
    for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

constexpr const char* kUnfinished = "An earlier upgrade of Zelk did not end";

std::string RestoreCommands(const ops::UpgradeRecord& record) {
    return fmt::format(
        "To put it back in place and run the upgrade again:\n"
        "    rm -rf {0}\n"
        "    mv {1} {0}\n"
        "    rm {2}\n"
        "    ./installer upgrade",
        ShellWord(record.home), ShellWord(record.backup), ops::kUpgradeRecordFile);
}

std::string DeleteRecordCommands(const std::string& when) {
    return fmt::format("{}, delete the record and run the upgrade again:\n    rm {}\n    ./installer upgrade", when,
                       ops::kUpgradeRecordFile);
}

}  // namespace

void RefuseAfterInterruptedUpgrade() {
    Result<std::optional<ops::UpgradeRecord>> record = ops::ReadUpgradeRecord();
    if (record && !*record) return;
    if (!record) {
        Log().Errorf("{}, and its record cannot be read: {}", kUnfinished, record.error().text());
        Log().LogError(DeleteRecordCommands("Once the installation is back in place"));
    } else if (const ops::UpgradeRecord& found = **record; !ops::PathExists(found.backup)) {
        // Put back already, or stopped before the rename: the home must not
        // be deleted on the record's word.
        Log().Errorf("{}, and its backup {} is not there", kUnfinished, found.backup);
        Log().LogError(DeleteRecordCommands(fmt::format("Once the installation in {} is whole", found.home)));
    } else {
        Log().Errorf("{}: the installation it replaced is kept in {}", kUnfinished, found.backup);
        Log().LogError(RestoreCommands(found));
    }
    endProcess(1);
}

void LogRenamedHome() {
    const std::optional<ops::UpgradeRecord>& renamed = renamedHome();
    if (!renamed) return;
    Log().Errorf("The installation before this upgrade is kept in {}", renamed->backup);
    Log().LogError(RestoreCommands(*renamed));
}

void ReportBackupAtRemoval() {
    Result<std::optional<ops::UpgradeRecord>> record = ops::ReadUpgradeRecord();
    if (record && !*record) return;
    if (record) {
        Log().Warningf("{}: the installation it replaced stays in {}", kUnfinished, (*record)->backup);
    } else {
        Log().Warningf("{}, and its record cannot be read: {}", kUnfinished, record.error().text());
    }
    if (Error err = ops::DeleteUpgradeRecord(); err.failed()) Log().LogWarning(err.text());
}

}  // namespace zelk::driver
