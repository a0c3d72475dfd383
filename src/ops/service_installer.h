#pragma once

#include <string>
#include <vector>

#include "model/error.h"
#include "model/result.h"

namespace zelk::ops {

// The service launcher's installation command, made once per run by the
// launcher's installer and run in every launcher-run service's directory.
// Not to be confused with ops::Command, a prepared run of any program.
struct LauncherCommand {
    std::string Env;                // one NAME=VALUE entry after the installer's environment
    std::string Name;               // the launcher program, as a path
    std::vector<std::string> Args;  // "-c", "installer.json": relative to the service's directory
};

// Installs one launcher-run service archive: unpacks it into NorvalisHome,
// then runs the launcher's installation command in ServicePath. Each
// operation returns its failure and logs only what is said beside it.
// PreInstall is the one step a kind of service may have of its own: Run
// takes the installer's own, through any reference to it.
struct ServiceInstaller {
    std::string Name;          // the artifact prefix; also the service's name
    std::string ServiceFile;   // "artifacts/" and the archive's file name
    std::string ServicePath;   // NorvalisHome joined with "<Name>-<version>"
    std::string NorvalisHome;  // the installation directory
    // Shared, not owned: the caller keeps the run's one command alive.
    const ops::LauncherCommand* LauncherCommand = nullptr;

    ServiceInstaller(std::string name, std::string serviceFile, std::string servicePath, std::string norvalisHome,
                     const ops::LauncherCommand& launcher);
    ServiceInstaller(const ServiceInstaller&) = default;
    ServiceInstaller(ServiceInstaller&&) = default;
    ServiceInstaller& operator=(const ServiceInstaller&) = default;
    ServiceInstaller& operator=(ServiceInstaller&&) = default;
    virtual ~ServiceInstaller() = default;

    // tar -zxvf ServiceFile -C NorvalisHome, its output at debug level (and
    // again at error level when it fails); then etc/rabbitmq.json of the
    // service directory is deleted when present, the service getting its
    // broker settings from the launcher instead. A failed deletion is only
    // a warning.
    Error Unpack();
    // Nothing to do for a plain service.
    virtual Error PreInstall();
    // The launcher command in ServicePath; its output reaches the log, at
    // error level, only when it fails.
    Error Install();
    // Nothing to do for a plain service.
    Error PostInstall();
    // The four above in order, up to the first failure.
    Error Run();
};

// The identity service's installer: the base's steps, with its own
// PreInstall, which makes the service's data folder and, when asked, the
// portal administrator through the archive's user script.
struct IdServiceInstaller final : ServiceInstaller {
    bool createUser = false;   // true on install; an upgrade keeps the administrator
    std::string NorvalisData;  // the data directory; the data folder is NorvalisData/Name
    std::string ZELKUsername;  // the portal administrator, the script's first argument
    std::string ZELKPassword;  // its password, the second argument; masked in the script's output

    IdServiceInstaller(ServiceInstaller service, bool createUser, std::string norvalisData, std::string username,
                       std::string password);

    // Creates the data folder (a failure is returned, and nothing is run);
    // then, with createUser, runs "idusers.sh ZELKUsername ZELKPassword" in
    // ServicePath. Its output is logged at debug level, and again at error
    // level when it fails, with the password masked; a failure does not stop
    // the installation.
    Error PreInstall() override;
};

// The installer for the first archive whose name begins with prefix; logs
// "  <prefix>, version <version>" at info level. Without such an archive
// the lookup's error comes back and nothing is logged. launcher must outlive
// the installer.
Result<ServiceInstaller> NewServiceInstaller(const std::string& prefix, const std::string& home,
                                             const ops::LauncherCommand& launcher);

// The identity service's installer, for the archive "id_zuvo_vk".
Result<IdServiceInstaller> NewIdServiceInstaller(const std::string& home, const std::string& data,
                                                 const std::string& username, const std::string& password,
                                                 const ops::LauncherCommand& launcher, bool createUser);

}  // namespace zelk::ops
