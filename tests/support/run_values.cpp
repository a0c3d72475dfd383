/*
 * Sets each process-wide value kept by the ops, install and driver layers back to an empty, false
 * or absent value in one call. A new store of that kind must be added here, or its value would
 * carry from one case into the next.
 */
#include "support/run_values.h"

#include "driver/current_run.h"
#include "driver/installed_state.h"
#include "install/launcher_home.h"
#include "install/previous_version.h"
#include "ops/artifacts.h"
#include "ops/host_facts.h"
#include "ops/installer_version.h"
#include "ops/telemetry_state.h"

namespace zelk::test {

void ResetRunValues() {
    ops::SetHostFacts({});
    ops::SetInstallerVersion("");
    ops::SetArtifactFiles({});
    ops::SetProductIdentity("", "");
    ops::SetSendTelemetry(false);
    ops::SetTelemetryClient(std::nullopt);
    install::SetPreviousVersion("");
    install::SetLauncherHome({});
    driver::SetInstalledState({});
    driver::SetCurrentCommand(std::nullopt);
    driver::SetLogFileName("");
    driver::SetLogFileFailure(Error());
    driver::SetRenamedHome(std::nullopt);
    driver::SetStoppedServices({});
}

}  // namespace zelk::test
