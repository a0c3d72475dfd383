#pragma once

// Every fixed path of the host that the installer reads or writes. Paths
// inside the installation (home, data, log) come from the command line and
// the installed state instead.

namespace zelk::ops {

// The system's identity and environment.
inline constexpr const char* kOsReleasePath = "/etc/os-release";
// The system-wide environment file that holds the product's variables.
inline constexpr const char* kEnvironmentFile = "/etc/environment";
// Where the host's machine id may be, in the order they are tried.
inline constexpr const char* kMachineIdFiles[] = {"/var/lib/dbus/machine-id", "/etc/machine-id"};
// The lock that lets one install, upgrade or remove run at a time: directly
// in /run, where only root makes files, so that no other user can take it
// first. /run is emptied at boot, and the kernel lets the lock go when its
// holder ends.
inline constexpr const char* kRunLockFile = "/run/zelk-installer.lock";
// The installer's own records (ops/record_file.h): root's alone to write
// (the product user owns /etc/zelk) and kept across a reboot, unlike /run.
inline constexpr const char* kInstallerRecordDir = "/var/lib/zelk-installer";
// An upgrade between the rename of the home and its good end.
inline constexpr const char* kUpgradeRecordFile = "/var/lib/zelk-installer/upgrade-in-progress";
// An install between its first change and its good end.
inline constexpr const char* kInstallRecordFile = "/var/lib/zelk-installer/install-in-progress";
// The installation's owner account, and whether the installer made it.
inline constexpr const char* kOwnerRecordFile = "/var/lib/zelk-installer/owner";
// Journal files of half-applied dpkg runs.
inline constexpr const char* kDpkgUpdatesDir = "/var/lib/dpkg/updates";

// The product's configuration directory (0700), with the product info file
// and the keys file, which the launcher writes and its unit reads.
inline constexpr const char* kZelkConfigDir = "/etc/zelk";
inline constexpr const char* kZelkInfoFile = "/etc/zelk/zelk-info.json";
inline constexpr const char* kKeysFile = "/etc/zelk/keys";
// Their names in that directory, which the product user owns: root reaches
// them from the directory (ops::FileBelow).
inline constexpr const char* kZelkInfoName = "zelk-info.json";
inline constexpr const char* kKeysName = "keys";

// Where an installation of the old 1.3 layout keeps its version manifest;
// its presence marks that layout.
inline constexpr const char* kZelk13Manifest = "/var/www/html/resources/zelk.json";

// The systemd units the installer writes.
inline constexpr const char* kLauncherUnitFile = "/lib/systemd/system/launcher_vk.service";
inline constexpr const char* kSchemaBrowserUnitFile = "/lib/systemd/system/schema_vk.service";
inline constexpr const char* kLogbackUnitFile = "/lib/systemd/system/logback_vk.service";

// The RabbitMQ package's configuration directory (the package creates it,
// the installer only writes files into it) and the broker's data.
inline constexpr const char* kRabbitMQConfigDir = "/etc/rabbitmq";
inline constexpr const char* kRabbitMQDataDir = "/var/lib/rabbitmq";
// The apt pin that holds Erlang at the series the shipped RabbitMQ supports;
// apt creates its directory.
inline constexpr const char* kErlangPinFile = "/etc/apt/preferences.d/erlang";
// The apt sources list and the old 1.3 layout's web root.
inline constexpr const char* kAptSourcesList = "/etc/apt/sources.list";
inline constexpr const char* kZelk13WebRoot = "/var/www/html";

// Where the platform's NGINX set-up lives. The snippets directory and the
// main configuration come with the NGINX package; the certificate, its key
// and the Diffie-Hellman parameters lie outside /etc/nginx and outlive a
// removal of the package.
inline constexpr const char* kNginxDir = "/etc/nginx";
inline constexpr const char* kNginxMainConf = "/etc/nginx/nginx.conf";
inline constexpr const char* kNginxDefaultSite = "/etc/nginx/conf.d/default.conf";
inline constexpr const char* kNginxSiteFile = "/etc/nginx/conf.d/zelk.conf";
inline constexpr const char* kNginxSnippetsDir = "/etc/nginx/snippets/";
inline constexpr const char* kSslCertSnippet = "/etc/nginx/snippets/ssl-cert.conf";
inline constexpr const char* kSslCommonParamsSnippet = "/etc/nginx/snippets/ssl-common-params.conf";
inline constexpr const char* kSslHttpParamsSnippet = "/etc/nginx/snippets/ssl-http-params.conf";
inline constexpr const char* kSslStreamParamsSnippet = "/etc/nginx/snippets/ssl-stream-params.conf";
inline constexpr const char* kAmqpSnippet = "/etc/nginx/snippets/zelk-amqp.conf";
inline constexpr const char* kSelfSignedCert = "/etc/ssl/certs/nrvl-zelk-self-signed.crt";
inline constexpr const char* kDhParamFile = "/etc/ssl/certs/dhparam.pem";
inline constexpr const char* kRedHatSelfSignedKey = "/etc/pki/tls/private/nrvl-zelk-self-signed.key";
inline constexpr const char* kUbuntuSelfSignedKey = "/etc/ssl/private/nrvl-zelk-self-signed.key";

}  // namespace zelk::ops
