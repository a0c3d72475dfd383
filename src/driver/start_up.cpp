#include "driver/start_up.h"

#include <fmt/format.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "driver/current_run.h"
#include "driver/end_process.h"
#include "driver/installed_state.h"
#include "driver/interrupted_upgrade.h"
#include "driver/spinner.h"
#include "install/previous_version.h"
#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/host_prepare.h"
#include "ops/installer_version.h"
#include "ops/log_formatter.h"
#include "ops/logger.h"
#include "ops/ownership.h"
#include "ops/paths.h"
#include "ops/product_dirs.h"
#include "ops/properties.h"
#include "ops/quote.h"
#include "ops/upgrade_record.h"
#include "ops/version.h"
#include "ops/version_manifest.h"

namespace zelk::driver {

namespace {

// The longest installed version taken: it becomes part of the backup
// directory's name, which must stay within a file name's 255 bytes.
constexpr std::size_t kMaxInstalledVersion = 64;

// The installed manifest is the product user's to write, and its version
// reaches the terminal, the backup directory's name and the upgrade record:
// only a plain version, as the package's own are, is taken.
std::string PlainInstalledVersion(std::string version, const std::string& path) {
    // An unreadable manifest has had its warning.
    if (version == ops::kUnknownVersion) return version;
    std::string why;
    if (!ops::IsPlainVersion(version)) {
        why = R"(is not numbers joined by "." or "-")";
    } else if (version.size() > kMaxInstalledVersion) {
        why = fmt::format("is longer than {} characters", kMaxInstalledVersion);
    } else {
        return version;
    }
    ops::standardLogger().Warningf("Installed version {} in {} {}; taken as {}", ops::Quote(version),
                                   ops::PlainOrQuoted(path), why, ops::kUnknownVersion);
    return ops::kUnknownVersion;
}

// The layout is told by where the installation's manifest is found: below
// the home the current one, else at the old layout's place the old one,
// whatever version it gives. One there that gives none cannot tell it.
// Neither there: an installation put back after an earlier upgrade removed
// the old layout is known by that upgrade's record.
void FindVersionAndLayout(InstalledState& values, const ops::Properties& vars, const ops::UpgradeRecord* put_back) {
    // Read from the home down, as the product user owns what is below it.
    const ops::FileBelow manifest{values.installedHome, "portal_vk/zelk.json"};
    if (ops::PathExists(manifest.path())) {
        values.installedVersion = PlainInstalledVersion(ops::GetZelkVersion(manifest), manifest.path());
        return;
    }
    if (ops::PathExists(ops::kZelk13Manifest)) {
        Result<std::string> version = ops::ReadZelkVersion(ops::kZelk13Manifest);
        values.installedVersion = PlainInstalledVersion(ops::VersionOrUnknown(version), ops::kZelk13Manifest);
        if (!version) {
            values.layoutUntold = fmt::format(
                "it has no portal_vk/zelk.json, and {}, the old layout's manifest, "
                "gives no version ({})",
                ops::kZelk13Manifest, version.error().text());
            return;
        }
    } else if (put_back != nullptr && put_back->layout == ops::kOldLayout) {
        values.installedVersion = put_back->version;
    } else {
        return;
    }
    values.zelk13Installed = true;
    values.localRepository = ops::CanonicalDir(vars.Get("NORVALIS_LOCAL_REPOSITORY"));
}

void FindInstalledValues(InstalledState& values) {
    Result<ops::Properties> environment = ops::ReadFile(ops::kEnvironmentFile);
    if (!environment) return;
    const ops::Properties& vars = *environment;

    // Made canonical as install makes them: an installation from before
    // that, recorded as "/opt/zelk/", is renamed and removed as "/opt/zelk".
    values.installedHome = ops::CanonicalDir(vars.GetVar("NRVL_HOME"));
    values.environmentData = ops::CanonicalDir(vars.GetVar("NRVL_DATA"));
    values.environmentLog = ops::CanonicalDir(vars.GetVar("NRVL_LOG"));
    // The record of an earlier upgrade whose backup is back in this home
    // (the old layout's removal may have taken its lines from the file).
    const std::optional<ops::UpgradeRecord> record = PutBackUpgrade();
    const ops::UpgradeRecord* put_back =
        record && (values.installedHome.empty() || values.installedHome == record->home) ? &*record : nullptr;
    if (put_back != nullptr) values.installedHome = put_back->home;
    if (values.installedHome.empty() || !ops::PathExists(values.installedHome)) return;

    values.installedData = values.environmentData;
    values.installedLog = values.environmentLog;
    values.installedOwner = ops::GetOwnerName(values.installedHome);
    if (put_back != nullptr) {
        values.upgradePutBack = true;
        if (values.installedData.empty()) values.installedData = put_back->data;
        if (values.installedLog.empty()) values.installedLog = put_back->log;
        // The old layout's upgrade deletes its user and makes it again
        // under another uid: the home's is then nobody's.
        if (!ops::UserExists(values.installedOwner)) values.installedOwner = put_back->owner;
    }
    FindVersionAndLayout(values, vars, put_back);
}

}  // namespace

void StartUp() {
    ops::Logger& log = ops::standardLogger();
    log.SetWriter(ops::StreamWriter(stdout));
    log.SetFormatter(std::make_shared<ops::ZELKLogFormatter>());
    consoleSpinners();
    Result<std::string> version = ops::ReadZelkVersion(ops::kPackageManifest);
    SetPackageVersionFailure(version.error());
    ops::SetInstallerVersion(ops::VersionOrUnknown(version));
}

void RefuseUnreadablePackageVersion() {
    const Error& failure = packageVersionFailure();
    if (!failure.failed()) return;
    ops::standardLogger().Errorf("Unable to read this package's version from {}: {}", ops::kPackageManifest,
                                 failure.text());
    endProcess(1);
}

void FindInstallation() {
    InstalledState values;
    FindInstalledValues(values);
    install::SetPreviousVersion(values.installedVersion);
    SetInstalledState(std::move(values));
}

}  // namespace zelk::driver
