#pragma once

#include <string>

namespace zelk::ops {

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

const HostFacts& hostFacts();
// For IsSupported only.
void SetHostFacts(HostFacts facts);

}  // namespace zelk::ops
