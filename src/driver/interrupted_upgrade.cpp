#include "driver/interrupted_upgrade.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "driver/backup_name.h"
#include "driver/current_run.h"
#include "driver/end_process.h"
#include "driver/installed_state.h"
#include "ops/ascii.h"
#include "ops/files.h"
#include "ops/logger.h"
#include "ops/paths.h"
#include "ops/quote.h"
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

// The record stays: the upgrade run again learns from it what the old
// layout's removal took. An earlier release's record cannot tell that, and
// the run after it would find it in the way.
std::string RestoreCommands(const ops::UpgradeRecord& record) {
    std::string commands =
        fmt::format("To put it back in place and run the upgrade again:\n    rm -rf {0}\n    mv {1} {0}\n",
                    ShellWord(record.home), ShellWord(record.backup));
    if (record.inode.empty()) commands += fmt::format("    rm {}\n", ops::kUpgradeRecordFile);
    return commands + "    ./installer upgrade";
}

bool IsPutBack(const ops::UpgradeRecord& record) {
    return !record.inode.empty() && !ops::PathExistsNoFollow(record.backup) &&
           ops::EntryInode(record.home) == record.inode;
}

std::string DeleteRecordCommands(const std::string& when) {
    return fmt::format("{}, delete the record and run the upgrade again:\n    rm {}\n    ./installer upgrade", when,
                       ops::kUpgradeRecordFile);
}

// The directories beside home whose names have a backup's form, in name
// order. An entry is taken for what it is: a link of such a name is no
// backup and is not followed. A relative home was never upgraded (the
// directory rules refuse it), so it has none.
Result<std::vector<std::string>> BackupsBeside(const std::string& home) {
    const std::filesystem::path path(home);
    const std::string name = path.filename().string();
    std::vector<std::string> backups;
    if (!path.is_absolute() || name.empty()) return backups;
    const std::string parent = path.parent_path().string();
    Result<std::vector<std::string>> entries = ops::ReadDirNames(parent);
    if (!entries) return entries.error();
    for (const std::string& entry : *entries) {
        if (!IsBackupDirName(entry, name)) continue;
        std::string backup = ops::JoinPath(parent, entry);
        std::error_code ec;
        if (std::filesystem::symlink_status(backup, ec).type() == std::filesystem::file_type::directory) {
            backups.push_back(std::move(backup));
        }
    }
    return backups;
}

// The backups that upgrades left of this installation outlive it: they are
// the administrator's to keep or delete, but hold the old releases'
// settings, passwords among them, so each is named. The record's backup has
// its own line already.
void NameBackupsBeside(const std::string& home, const std::string& recorded) {
    Result<std::vector<std::string>> backups = BackupsBeside(home);
    if (!backups) {
        Log().Warningf("Unable to look for upgrade backups beside {}: {}", home, backups.error().text());
        return;
    }
    std::erase(*backups, recorded);
    if (backups->empty()) return;
    std::string message =
        "The upgrade backups of this installation were not removed; they hold earlier releases and their settings, "
        "passwords among them:";
    for (const std::string& backup : *backups) message += "\n    " + ops::PlainOrQuoted(backup);
    Log().LogWarning(std::move(message));
}

}  // namespace

void RefuseAfterInterruptedUpgrade() {
    Result<std::optional<ops::UpgradeRecord>> record = ops::ReadUpgradeRecord();
    if (record && !*record) return;
    if (record && IsPutBack(**record)) {
        Log().Infof("{}; the installation it replaced is back in {}", kUnfinished, (*record)->home);
        return;
    }
    if (!record) {
        Log().Errorf("{}, and its record cannot be read: {}", kUnfinished, record.error().text());
        Log().LogError(DeleteRecordCommands("Once the installation is back in place"));
    } else if (const ops::UpgradeRecord& found = **record; !ops::PathExists(found.backup)) {
        // The home must not be deleted on the record's word; nor can it be
        // taken for the old installation, which the record alone still
        // tells once the old layout's removal has begun.
        Log().Errorf("{}, and its backup {} is not there", kUnfinished, found.backup);
        if (found.layout == ops::kOldLayout && !ops::PathExists(ops::kZelk13Manifest)) {
            Log().Errorf(
                "{} is not the directory it renamed, and the old layout it replaced is removed already "
                "(no {}): no upgrade can find that installation again",
                found.home, ops::kZelk13Manifest);
            Log().Errorf(
                "Once {0} holds nothing you need, delete it and the record, and install afresh:\n"
                "    rm -rf {1}\n"
                "    rm {2}\n"
                "    ./installer install",
                found.home, ShellWord(found.home), ops::kUpgradeRecordFile);
        } else {
            Log().LogError(DeleteRecordCommands(fmt::format("Once the installation in {} is whole", found.home)));
        }
    } else {
        Log().Errorf("{}: the installation it replaced is kept in {}", kUnfinished, found.backup);
        Log().LogError(RestoreCommands(found));
    }
    endProcess(1);
}

std::optional<ops::UpgradeRecord> PutBackUpgrade() {
    Result<std::optional<ops::UpgradeRecord>> record = ops::ReadUpgradeRecord();
    if (!record || !*record || !IsPutBack(**record)) return std::nullopt;
    return std::move(**record);
}

std::string UnfinishedUpgradeLine() {
    Result<std::optional<ops::UpgradeRecord>> record = ops::ReadUpgradeRecord();
    if (!record) return "Found an incomplete Zelk installation: its upgrade did not finish\n";
    if (!*record || IsPutBack(**record)) return "";
    const ops::UpgradeRecord& found = **record;
    // An earlier release's record does not say what it was upgrading to.
    const std::string version = found.to.empty() ? "" : ", version: " + ops::PlainOrQuoted(found.to);
    const std::string backup = ops::PathExists(found.backup)
                                   ? "; the installation before it is kept in " + ops::PlainOrQuoted(found.backup)
                                   : "; its backup " + ops::PlainOrQuoted(found.backup) + " is not there";
    return fmt::format("Found an incomplete Zelk installation in {}{}: its upgrade did not finish{}\n",
                       ops::PlainOrQuoted(found.home), version, backup);
}

void LogWayBack() {
    if (const std::optional<ops::UpgradeRecord>& renamed = renamedHome()) {
        Log().Errorf("The installation before this upgrade is kept in {}", renamed->backup);
        Log().LogError(RestoreCommands(*renamed));
        return;
    }
    // Stopped last to first: started the other way round.
    const std::vector<std::string>& stopped = stoppedServices();
    if (stopped.empty()) return;
    Log().Errorf("The Zelk services that this upgrade stopped are still stopped: {}", fmt::join(stopped, ", "));
    std::string commands = "To start them again:";
    for (auto unit = stopped.rbegin(); unit != stopped.rend(); ++unit) commands += "\n    systemctl start " + *unit;
    Log().LogError(std::move(commands));
}

std::vector<std::string> KeptUpgradeBackups() {
    std::vector<std::string> backups = BackupsBeside(installedState().installedHome).value_or({});
    Result<std::optional<ops::UpgradeRecord>> record = ops::ReadUpgradeRecord();
    if (record && *record && std::find(backups.begin(), backups.end(), (*record)->backup) == backups.end()) {
        backups.push_back((*record)->backup);
    }
    return backups;
}

void ReportBackupAtRemoval() {
    Result<std::optional<ops::UpgradeRecord>> record = ops::ReadUpgradeRecord();
    std::string recorded;
    if (!record) {
        Log().Warningf("{}, and its record cannot be read: {}", kUnfinished, record.error().text());
    } else if (*record && ops::PathExists((*record)->backup)) {
        recorded = (*record)->backup;
        Log().Warningf("{}: the installation it replaced stays in {}", kUnfinished, recorded);
    }
    NameBackupsBeside(installedState().installedHome, recorded);
    if (record && !*record) return;
    if (Error err = ops::DeleteUpgradeRecord(); err.failed()) Log().LogWarning(err.text());
}

}  // namespace zelk::driver
