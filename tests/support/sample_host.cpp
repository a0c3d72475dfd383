/*
 * Prepares a sandbox for an installer run on the sample package. The Diffie-Hellman parameters are
 * generated by openssl once and held in a function-local static shared by every call in the
 * binary.
 */
#include "support/sample_host.h"

#include <stdexcept>

#include "support/spawn.h"

namespace zelk::test {

const std::string& StandardDhParams() {
    static const std::string params = [] {
        int status = -1;
        std::string pem = SpawnCapture(
            {"openssl", "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:ffdhe2048"}, status);
        // A throw leaves the static uninitialized, so the next call tries the generation again.
        if (status != 0) throw std::runtime_error("openssl genpkey failed");
        return pem;
    }();
    return params;
}

void LayDownSample(const Sandbox& sandbox, Family family, bool dh_params) {
    PackageBuilder(sandbox.Host(kSamplePackageDir)).Sample(family);
    if (dh_params) sandbox.WriteFile("/etc/ssl/certs/dhparam.pem", StandardDhParams());
    // Running "true" does nothing itself; the run is made only for its effect on the sandbox's
    // tree.
    sandbox.Run({"true"});
}

}  // namespace zelk::test
