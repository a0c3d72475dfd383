#include "driver/start_up.h"

#include <fmt/format.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "driver/end_process.h"
#include "driver/installed_state.h"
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
#include "ops/version.h"
#include "ops/version_manifest.h"

namespace zelk::driver {

namespace {

// Why the package's own version could not be read; no failure when it was.
Error g_package_version_failure;

// The longest installed version taken: it becomes part of the backup
// directory's name, which must stay within a file name's 255 bytes.
constexpr std::size_t kMaxInstalledVersion = 64;

// The installed manifest is the product user's to write, and its version
// reaches the terminal, the backup directory's name and the upgrade record:
// only a plain version, as the package's own are, is taken.
template <typename Manifest>
std::string InstalledVersion(const Manifest& manifest, const std::string& path) {
    std::string version = ops::GetZelkVersion(manifest);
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

void FindInstalledValues(InstalledState& values) {
    Result<ops::Properties> environment = ops::ReadFile(ops::kEnvironmentFile);
    if (!environment) return;
    const ops::Properties& vars = *environment;

    // Made canonical as install makes them: an installation from before
    // that, recorded as "/opt/zelk/", is renamed and removed as "/opt/zelk".
    values.installedHome = ops::CanonicalDir(vars.GetVar("NRVL_HOME"));
    values.environmentData = ops::CanonicalDir(vars.GetVar("NRVL_DATA"));
    values.environmentLog = ops::CanonicalDir(vars.GetVar("NRVL_LOG"));
    if (values.installedHome.empty() || !ops::PathExists(values.installedHome)) return;

    values.installedData = values.environmentData;
    values.installedLog = values.environmentLog;
    values.installedOwner = ops::GetOwnerName(values.installedHome);

    // Read from the home down, as the product user owns what is below it.
    const ops::FileBelow manifest{values.installedHome, "portal_vk/zelk.json"};
    if (ops::PathExists(manifest.path())) {
        values.installedVersion = InstalledVersion(manifest, manifest.path());
    } else if (ops::PathExists(ops::kZelk13Manifest)) {
        values.installedVersion = InstalledVersion(std::string(ops::kZelk13Manifest), ops::kZelk13Manifest);
        values.zelk13Installed = values.installedVersion != ops::kUnknownVersion;
        values.localRepository = ops::CanonicalDir(vars.Get("NORVALIS_LOCAL_REPOSITORY"));
    }
}

}  // namespace

void StartUp() {
    ops::Logger& log = ops::standardLogger();
    log.SetWriter(ops::StreamWriter(stdout));
    log.SetFormatter(std::make_shared<ops::ZELKLogFormatter>());
    consoleSpinners();
    Result<std::string> version = ops::ReadZelkVersion(ops::kPackageManifest);
    g_package_version_failure = version.error();
    ops::SetInstallerVersion(ops::VersionOrUnknown(version));
}

void RefuseUnreadablePackageVersion() {
    if (!g_package_version_failure.failed()) return;
    ops::standardLogger().Errorf("Unable to read this package's version from {}: {}", ops::kPackageManifest,
                                 g_package_version_failure.text());
    endProcess(1);
}

void FindInstallation() {
    InstalledState values;
    FindInstalledValues(values);
    install::SetPreviousVersion(values.installedVersion);
    SetInstalledState(std::move(values));
}

}  // namespace zelk::driver
