#include "support/unit_verify.h"

#include "support/spawn.h"

namespace zelk::test {

UnitVerifyResult VerifyUnit(const std::string& unit_file) {
    // The sandbox's unit directory hides the host's standard targets; the
    // sandbox binds them at /run/host-units.
    const std::string script =
        "SYSTEMD_UNIT_PATH=/usr/lib/systemd/system:/run/host-units "
        "exec systemd-analyze verify --man=no \"$1\" 2>&1";
    UnitVerifyResult result;
    result.output = SpawnCapture({"sh", "-c", script, "sh", unit_file}, result.status);
    return result;
}

}  // namespace zelk::test
