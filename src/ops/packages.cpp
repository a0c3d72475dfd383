/*
 * Picks package tools and shipped package files from the cached host facts: the Red Hat family
 * gets yum and rpm files, el7 or el8 by major version, and any other host gets apt-get and deb
 * files. InstalledPackageVersion runs a listing pipeline through the process runner and keeps the
 * first version its output holds.
 */
#include "ops/packages.h"

#include <fmt/format.h>

#include "ops/host_facts.h"
#include "ops/process.h"
#include "ops/version.h"

namespace zelk::ops {

namespace {

// Any Red Hat major version other than "7" takes the el8 file, so "9" also gets the el8 rpm.
bool IsEl7() { return hostFacts().osMajorVersion == "7"; }

}  // namespace

std::string_view PackageManager() { return hostFacts().isRedHat ? "yum" : "apt-get"; }

std::string_view OpenJDKPackage() {
    return hostFacts().isRedHat ? "java-1.8.0-openjdk-headless" : "openjdk-8-jdk-headless";
}

std::string NginxPackageFile() {
    // The deb name carries the host's code name: a code name of focal gives
    // "./pkgs/nginx_1.18.0-1~focal_amd64.deb".
    if (!hostFacts().isRedHat) return fmt::format("./pkgs/nginx_1.18.0-1~{}_amd64.deb", hostFacts().osCodename);
    return IsEl7() ? "./rpms/nginx-1.18.0-1.el7.ngx.x86_64.rpm" : "./rpms/nginx-1.18.0-1.el8.ngx.x86_64.rpm";
}

std::string ErlangPackageFile() {
    if (!hostFacts().isRedHat) return "./pkgs/erlang-solutions_1.0_all.deb";
    return IsEl7() ? "./rpms/erlang-22.3.4.7-1.el7.x86_64.rpm" : "./rpms/erlang-22.3.4.10-1.el8.x86_64.rpm";
}

std::string RabbitMQPackageFile() {
    if (!hostFacts().isRedHat) return "./pkgs/rabbitmq-server_3.8.3-1_all.deb";
    return IsEl7() ? "./rpms/rabbitmq-server-3.8.3-1.el7.noarch.rpm" : "./rpms/rabbitmq-server-3.8.3-1.el8.noarch.rpm";
}

std::string InstalledPackageVersion(std::string_view redHatName, std::string_view ubuntuName) {
    const std::string pipeline = hostFacts().isRedHat
                                     ? fmt::format("yum list {0} 2>&1|grep {0}", redHatName)
                                     : fmt::format("apt list {0} --installed 2>&1|grep {0}", ubuntuName);
    RunResult listed = Run({"sh", {"-c", pipeline}});
    // A grep that matches no line exits non-zero, so a package that is not installed gives ""
    // rather than an error.
    if (listed.error.failed()) return "";
    return FirstVersion(listed.output).value_or("");
}

}  // namespace zelk::ops
