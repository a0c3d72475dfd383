#include "driver/start_up.h"

#include <memory>
#include <string>
#include <utility>

#include "driver/installed_state.h"
#include "driver/spinner.h"
#include "install/previous_version.h"
#include "ops/files.h"
#include "ops/host_prepare.h"
#include "ops/installer_version.h"
#include "ops/log_formatter.h"
#include "ops/logger.h"
#include "ops/ownership.h"
#include "ops/paths.h"
#include "ops/product_dirs.h"
#include "ops/properties.h"
#include "ops/version_manifest.h"

namespace zelk::driver {

namespace {

void FindInstalledValues(InstalledState& values) {
    Result<ops::Properties> environment = ops::ReadFile(ops::kEnvironmentFile);
    if (!environment) return;
    const ops::Properties& vars = *environment;

    // Made canonical as install makes them: an installation from before
    // that, recorded as "/opt/zelk/", is renamed and removed as "/opt/zelk".
    values.installedHome = ops::CanonicalDir(vars.GetVar("NRVL_HOME"));
    if (values.installedHome.empty() || !ops::PathExists(values.installedHome)) return;

    values.installedData = ops::CanonicalDir(vars.GetVar("NRVL_DATA"));
    values.installedLog = ops::CanonicalDir(vars.GetVar("NRVL_LOG"));
    values.installedOwner = ops::GetOwnerName(values.installedHome);

    // Read from the home down, as the product user owns what is below it.
    const ops::FileBelow manifest{values.installedHome, "portal_vk/zelk.json"};
    if (ops::PathExists(manifest.path())) {
        values.installedVersion = ops::GetZelkVersion(manifest);
    } else if (ops::PathExists(ops::kZelk13Manifest)) {
        values.installedVersion = ops::GetZelkVersion(ops::kZelk13Manifest);
        values.zelk13Installed = values.installedVersion != ops::kUnknownVersion;
        values.localRepository = ops::CanonicalDir(vars.Get("NORVALIS_LOCAL_REPOSITORY"));
    }
}

}  // namespace

void startUp() {
    ops::Logger& log = ops::standardLogger();
    log.SetWriter(ops::StreamWriter(stdout));
    log.SetFormatter(std::make_shared<ops::ZELKLogFormatter>());
    consoleSpinners();
    ops::SetInstallerVersion(ops::GetZelkVersion(ops::kPackageManifest));
    findInstallation();
}

void findInstallation() {
    InstalledState values;
    FindInstalledValues(values);
    install::SetPreviousVersion(values.installedVersion);
    SetInstalledState(std::move(values));
}

}  // namespace zelk::driver
