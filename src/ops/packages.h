#pragma once

#include <string>
#include <string_view>

namespace zelk::ops {

// Which package tools and shipped package files fit this host, chosen by the
// host facts (Red Hat family or not, major version, code name). Shipped
// files are paths relative to the working directory, the unpacked package.

// The package manager for named packages: "yum" on the Red Hat family,
// "apt-get" elsewhere.
std::string_view PackageManager();

// The headless OpenJDK 8 package's name in the distribution's repositories.
std::string_view OpenJDKPackage();

// The shipped NGINX package: the el7 or el8 rpm, or the deb of the code name.
std::string NginxPackageFile();

// The shipped Erlang package: the el7 or el8 rpm; elsewhere the package that
// adds the Erlang repository, from which "esl-erlang" is then installed.
std::string ErlangPackageFile();

// The shipped RabbitMQ server package.
std::string RabbitMQPackageFile();

// The version of an installed package as the host's package listing shows
// it: "yum list NAME 2>&1|grep NAME" on the Red Hat family, "apt list NAME
// --installed 2>&1|grep NAME" elsewhere, run through "sh -c", and the first
// version number in its output. "" when the pipeline fails (grep found no
// line) or its output holds no version. Logs nothing.
std::string InstalledPackageVersion(std::string_view redHatName, std::string_view ubuntuName);

}  // namespace zelk::ops
