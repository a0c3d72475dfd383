#include "support/unit_verify.h"

#include <vector>

#include "support/spawn.h"

namespace zelk::test {

namespace {

// The sandbox's unit directory hides the host's standard targets; the
// sandbox binds them at /run/host-units.
std::vector<std::string> VerifyCommand(const std::string& unit_file) {
    const std::string script =
        "SYSTEMD_UNIT_PATH=/usr/lib/systemd/system:/run/host-units exec systemd-analyze verify --man=no \"$1\" 2>&1";
    return {"sh", "-c", script, "sh", unit_file};
}

}  // namespace

UnitVerifyResult VerifyUnit(const std::string& unit_file) {
    UnitVerifyResult result;
    result.output = SpawnCapture(VerifyCommand(unit_file), result.status);
    return result;
}

UnitVerifyResult VerifyUnit(const Sandbox& sandbox, const std::string& unit_file) {
    RunOutcome run = sandbox.Run(VerifyCommand(unit_file));
    return {.status = run.status, .output = run.out + run.err};
}

}  // namespace zelk::test
