#pragma once

#include <string>

#include "support/package.h"
#include "support/sandbox.h"

namespace zelk::test {

// Standard Diffie-Hellman parameters (the ffdhe2048 group), made once per
// test binary: the NGINX step leaves an existing file alone, and generating
// new ones takes seconds.
const std::string& StandardDhParams();

// What a run of the installer on the sample package starts from: the sample
// package of the family in kSamplePackageDir, the Diffie-Hellman parameters
// in place unless told otherwise, and the sandbox's mount points made (by a
// first run), so that later listings of its tree hold only what runs add.
void LayDownSample(const Sandbox& sandbox, Family family, bool dh_params = true);

}  // namespace zelk::test
