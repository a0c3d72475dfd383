// What the tests of whole install runs share: the hosts of each family, the
// program calls of a whole install of the sample package, and what such an
// install leaves. Stand-ins answer for the package managers, systemctl, the
// broker's tools and the platform's programs; tar, useradd, chown, chmod, cp
// and openssl are real.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "support/package.h"
#include "support/sandbox.h"
#include "support/whole_run.h"

namespace zelk::test {

using Lines = std::vector<std::string>;

struct Host {
    const char* name;
    const char* os;
    Family family;
    const char* packages;  // the shipped packages' tag: el7, el8, or the Ubuntu code name
    const char* osName;    // as the version file records the host
    const char* osVersion;
};

inline const Host kCentos7{"Centos7", "centos-7", Family::kRedHat, "el7", "CentOS Linux", "7 (Core)"};
inline const Host kRhel86{"Rhel86", "rhel-8.6", Family::kRedHat, "el8", "Red Hat Enterprise Linux", "8.6 (Ootpa)"};
inline const Host kUbuntu1804{"Ubuntu1804", "ubuntu-18.04", Family::kUbuntu,
                              "bionic",     "Ubuntu",       "18.04.6 LTS (Bionic Beaver)"};
inline const Host kDebian10{"Debian10", "debian-10", Family::kUbuntu, "bionic", "Debian GNU/Linux", "10 (buster)"};

void PrintTo(const Host& host, std::ostream* os);

inline bool RedHat(const Host& host) { return host.family == Family::kRedHat; }

inline const std::string kAgreement =
    "Do you accept the SOFTWARE LICENSE AGREEMENT available at\n"
    "https://www.norvalis.com/doc/end-user-agreement-english?\n"
    "Enter [Y/n]: ";

// The program calls of a whole install of the sample package, in order, as
// "program arguments" with " (in DIR)" for a call outside the package
// directory. The broker password is the one the run made up.
Lines ExpectedCalls(const Host& host, const std::string& brokerPassword, bool telemetry);

class InstallTest : public WholeRunTest {
  protected:
    // A fresh host of the given kind with the sample package, a PATH line
    // in /etc/environment and, unless told otherwise, the Diffie-Hellman
    // parameters already in place.
    void Use(const Host& host, bool dhParams = true);

    RunOutcome InstallSkippingPrompts() const { return Run({"install"}, {.env = {"ZELK_SKIP_EULA=yes"}}); }

    // The broker password the run passed to rabbitmqctl; "" when none.
    std::string BrokerPassword() const;

    // The uid of a user of the sandbox's /etc/passwd; -1 when none.
    long Uid(const std::string& user) const;

    std::string DeviceUid() const;

    // What every whole install of the sample package leaves, with the
    // consent it recorded.
    void ExpectInstalled(bool telemetry) const;

    // Home, data and log belong to the product's user and are closed to
    // others all the way down, while their parents are open to them;
    // /etc/zelk belongs to the user too.
    void ExpectOwnedAndClosed() const;

    Host host_ = kUbuntu1804;
};

}  // namespace zelk::test
