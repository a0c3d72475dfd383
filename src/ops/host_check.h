#pragma once

#include <string>

#include "ops/paths.h"

struct ifaddrs;

namespace zelk::ops {

// Whether the installer may work on this host and the installation package
// fits it: RHEL 7.4 to 8.x, CentOS 7 and 8 (package directory "rpms"),
// Ubuntu 16.04 and 18.04 and Debian 10, taken for Ubuntu 18.04 (package
// directory "pkgs"). On the Ubuntu family a running unattended-upgrade is
// stopped first. Records the host facts in the run values (see HostFacts):
// every field is written by each call that could read /etc/os-release, also
// when the host is refused. Logs the reason of a refusal at error level.
bool IsSupported();

// True when dir exists (as any kind of entry) in the working directory;
// otherwise logs "Invalid Zelk installer, use the <label> installation
// package" at error level and returns false.
bool validateInstaller(const std::string& dir, const std::string& label);

struct JavaVersion {
    bool found = false;  // "java -version" ran and exited 0
    std::string line;    // the first line it printed, trimmed; "" when not found
};

// The version line of the installed Java runtime. Logs nothing.
JavaVersion WhichJava();

// The host's first address that is not a loopback address and has an IPv4
// form (an IPv4 address or an IPv4-mapped IPv6 one), in dotted-decimal text;
// "zelk" when there is none. Logs nothing.
std::string HostIPAddress();

// The choice HostIPAddress makes over an interface address list, in list
// order; "zelk" for an empty list or one without a fitting address.
std::string FirstIPv4Address(const struct ifaddrs* list);

// On the Red Hat family: true unless "getenforce" says Disabled (logged at
// info level) or fails (logged at error level). Elsewhere false, running
// nothing.
bool VerifyRedhatSelinuxStatus();

// On the Red Hat family: true when "firewall-cmd --state" says running, with
// two warning lines asking to open the product's ports; a failure is logged
// at error level. Elsewhere false, running nothing.
bool VerifyRedhatFirewallStatus();

}  // namespace zelk::ops
