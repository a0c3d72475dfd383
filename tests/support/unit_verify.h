#pragma once

#include <string>

#include "support/sandbox.h"

namespace zelk::test {

struct UnitVerifyResult {
    int status = -1;
    std::string output;  // standard output and error; "" when the unit is clean
};

// Debian's "systemd-analyze verify" of a unit file, run inside the sandbox
// (the test binary must be declared with SANDBOX): units the unit names are
// looked up in the sandbox's /lib/systemd/system and then among the host's
// own units, and the programs it starts must exist in the sandbox.
UnitVerifyResult VerifyUnit(const std::string& unit_file);

// The same check from outside, inside the given sandbox.
UnitVerifyResult VerifyUnit(const Sandbox& sandbox, const std::string& unit_file);

}  // namespace zelk::test
