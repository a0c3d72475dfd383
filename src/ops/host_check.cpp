/*
 * Decides whether the installer may work on this host. IsSupported reads the os-release
 * properties, and CheckHost sends them by ID to a family check. That check fills a local HostFacts
 * with the name, version, major version or code name, and tag, and confirms the package directory
 * through validateInstaller. The facts are stored afterwards, and the SELinux and firewall checks
 * read them through hostFacts, so those checks mean something only after IsSupported. The other
 * helpers run external commands through Run and look at their output; HostIPAddress picks an IPv4
 * form from the getifaddrs list.
 */
#include "ops/host_check.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ops/files.h"
#include "ops/host_facts.h"
#include "ops/logger.h"
#include "ops/process.h"
#include "ops/properties.h"
#include "ops/utf8.h"

namespace zelk::ops {

namespace {

constexpr const char* kUnsupportedOs =
    "Unsupported OS. Zelk Installer supports Ubuntu 16.04/18.04, Red Hat 7.4+, and CentOS 7.";

// Returning false lets each refusal be written as one return statement that logs the same text.
bool Refuse() {
    standardLogger().LogError(kUnsupportedOs);
    return false;
}

// RHEL releases are told apart by VERSION_ID compared as text, so "7.10"
// sorts below "7.4" and is refused.
bool CheckRedHat(const Properties& os, HostFacts& facts) {
    const std::string id = os.Get("VERSION_ID");
    facts.isRedHat = true;
    // First character only: "7.4" gives "7"; an empty VERSION_ID gives "".
    facts.osMajorVersion = id.substr(0, 1);
    // Text bounds: "7.4" through "7.9" give centos_7, "8.2" gives centos_8, and "6.10" or "9.0"
    // are refused.
    if (id >= "7.4" && id < "8.0") {
        facts.osTag = "centos_7";
    } else if (id >= "8.0" && id < "9.0") {
        facts.osTag = "centos_8";
    } else {
        return Refuse();
    }
    // The tag is set before the package check, so a host that fails the check still has its tag in
    // the stored facts.
    return validateInstaller("rpms", "Red Hat");
}

bool CheckCentOS(const Properties& os, HostFacts& facts) {
    const std::string id = os.Get("VERSION_ID");
    facts.isRedHat = true;
    facts.osMajorVersion = id.substr(0, 1);
    // Only an exact "7" or "8" passes; any other text, "7.9" included, is refused.
    if (id == "7") {
        facts.osTag = "centos_7";
    } else if (id == "8") {
        facts.osTag = "centos_8";
    } else {
        return Refuse();
    }
    return validateInstaller("rpms", "CentOS");
}

// Ubuntu and Debian are accepted by code name; Debian 10 passes for Ubuntu
// 18.04, whose shipped packages it uses.
bool CheckUbuntuFamily(const Properties& os, HostFacts& facts) {
    // The package check comes first, so a wrong package stops the run before any process is
    // killed.
    if (!validateInstaller("pkgs", "Ubuntu")) return false;

    // A running unattended upgrade holds the dpkg lock the later steps need.
    // pkill exits 1 when no process matched: nothing to stop.
    RunResult result = Run({"pkill", {"--full", "/usr/bin/unattended-upgrade"}});
    // Only an error text containing "exit status 1" counts as no match. Any other failure logs the
    // output and the error and refuses the host before the code name is read, which leaves
    // osCodename and osTag empty.
    if (result.error.failed() && result.error.text().find("exit status 1") == std::string::npos) {
        auto& log = standardLogger();
        log.LogError(std::move(result.output));
        log.LogError(result.error.text());
        return false;
    }

    facts.osCodename = os.Get("VERSION_CODENAME");
    if (facts.osCodename == "bionic") {
        facts.osTag = "ubuntu_18";
    } else if (facts.osCodename == "xenial") {
        facts.osTag = "ubuntu_16";
    } else if (facts.osCodename == "buster") {
        facts.osTag = "ubuntu_18";
        // Later steps read osCodename, so a buster host is treated as bionic from here on.
        facts.osCodename = "bionic";
    } else {
        standardLogger().LogError("Unsupported Ubuntu version. Zelk Installer supports Ubuntu 16.04 and 18.04");
        return false;
    }
    return true;
}

bool CheckHost(const Properties& os, HostFacts& facts) {
    // NAME and VERSION are recorded before ID is examined, so even a refused host carries them.
    facts.osName = os.Get("NAME");
    facts.osVersion = os.Get("VERSION");
    const std::string id = os.Get("ID");
    if (id == "rhel") return CheckRedHat(os, facts);
    if (id == "centos") return CheckCentOS(os, facts);
    if (id == "ubuntu" || id == "debian") return CheckUbuntuFamily(os, facts);
    return Refuse();
}

}  // namespace

bool IsSupported() {
    Result<Properties> os = ReadFile(kOsReleasePath);
    // An unreadable file logs its own error and then the unsupported text; no facts are stored, so
    // hostFacts keeps what it held before.
    if (!os) {
        standardLogger().LogError(os.error().text());
        return Refuse();
    }
    // Facts are gathered apart and stored whole, so a refused host leaves
    // exactly what the check learned before refusing it.
    HostFacts facts;
    const bool supported = CheckHost(*os, facts);
    // The facts are stored whether or not the host was accepted.
    SetHostFacts(std::move(facts));
    return supported;
}

bool validateInstaller(const std::string& dir, const std::string& label) {
    // A relative dir resolves against the working directory; PathExists follows links, so a link
    // to an existing target also counts.
    if (PathExists(dir)) return true;
    standardLogger().Errorf("Invalid Zelk installer, use the {} installation package", label);
    return false;
}

JavaVersion WhichJava() {
    // java prints its version on standard error, which the combined output holds.
    RunResult result = Run({"java", {"-version"}});
    // A failed run gives found false and an empty line.
    if (result.error.failed()) return {};
    std::string_view first = result.output;
    // With no newline, find returns npos and the whole output is kept.
    first = first.substr(0, first.find('\n'));
    return {true, std::string(TrimSpace(first))};
}

std::string FirstIPv4Address(const struct ifaddrs* list) {
    for (const struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        // Some interfaces have no address at all; they are skipped.
        if (ifa->ifa_addr == nullptr) continue;
        in_addr v4;
        if (ifa->ifa_addr->sa_family == AF_INET) {
            v4 = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr;
        } else if (ifa->ifa_addr->sa_family == AF_INET6) {
            const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr)->sin6_addr;
            // ::1 has no IPv4 form, so only mapped addresses pass here.
            if (!IN6_IS_ADDR_V4MAPPED(&v6)) continue;
            std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        } else {
            continue;
        }
        // ntohl puts the first octet in the top byte, so any 127.x.x.x address yields 127 after
        // the shift and the whole loopback block is skipped.
        if ((ntohl(v4.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        if (::inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr) return text;
    }
    return "zelk";
}

std::string HostIPAddress() {
    struct ifaddrs* list = nullptr;
    // The list is freed only when getifaddrs succeeded and allocated one.
    if (::getifaddrs(&list) != 0) return "zelk";
    std::string address = FirstIPv4Address(list);
    ::freeifaddrs(list);
    return address;
}

bool VerifyRedhatSelinuxStatus() {
    // Before IsSupported has stored the facts, isRedHat is false and nothing is run.
    if (!hostFacts().isRedHat) return false;
    auto& log = standardLogger();
    RunResult result = Run({"getenforce", {}});
    if (result.error.failed()) {
        log.LogError(result.error.text());
        log.LogError("SELinux command failed. Please refer to the documentation to check the SELinux status. ");
        return false;
    }
    // Trimming removes the trailing newline and the comparison ignores case, so "Disabled\n"
    // matches; "Enforcing" and "Permissive" return true.
    if (EqualFoldAscii(TrimSpace(result.output), "Disabled")) {
        log.LogInfo("SELinux is Disabled.");
        return false;
    }
    return true;
}

bool VerifyRedhatFirewallStatus() {
    if (!hostFacts().isRedHat) return false;
    auto& log = standardLogger();
    RunResult result = Run({"firewall-cmd", {"--state"}});
    if (result.error.failed()) {
        log.LogError("Firewall command status " + result.output);
        log.LogError(result.error.text());
        return false;
    }
    // Any answer other than running returns false without a log line.
    if (!EqualFoldAscii(TrimSpace(result.output), "running")) return false;
    log.LogWarning("Firewalld is enabled.");
    log.LogWarning("Please refer to the documentation to open the necessary firewall ports.");
    return true;
}

}  // namespace zelk::ops
