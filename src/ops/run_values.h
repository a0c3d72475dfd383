#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zelk::ops {

class HttpsClient;

// What the host check learned about the host. Empty (false) until
// IsSupported has run; written only there, read by everyone after.
struct HostFacts {
    bool isRedHat = false;
    std::string osName;
    std::string osVersion;
    std::string osMajorVersion;  // Red Hat family only
    std::string osCodename;      // Ubuntu family only; "buster" is kept as "bionic"
    std::string osTag;           // centos_7, centos_8, ubuntu_16, ubuntu_18
};

// The system operations' values that live for the whole run. Each is set
// once, by the step named beside it, and only read afterwards.
struct RunValues {
    HostFacts host;                                      // IsSupported
    std::string installerVersion;                        // the driver's start-up, from the package's zelk.json
    std::vector<std::string> artifactFiles;              // the start-up listing of artifacts/
    std::string zelkUid;                                 // product info start-up
    std::string deviceUid;                               // product info start-up
    bool sendTelemetry = false;                          // product info start-up; the consent prompt; removal
    std::shared_ptr<const HttpsClient> telemetryClient;  // product info start-up; none: nothing is sent
};

// Read access for everyone.
const RunValues& runValues();
// Write access, for the steps named above only.
RunValues& mutableRunValues();

}  // namespace zelk::ops
