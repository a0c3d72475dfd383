/*
 * Installs launcher-run service archives. The factories find an archive by its prefix and build an
 * installer whose paths come from the archive's name and version. Run then unpacks the archive,
 * runs the pre-install hook, calls the launcher and runs the post-install hook. Every installer
 * points at one LauncherCommand, which the caller owns. The identity variant adds a data folder,
 * and optionally an administrator script, before the launcher runs.
 */
#include "ops/service_installer.h"

#include <fmt/format.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "ops/artifacts.h"
#include "ops/directories.h"
#include "ops/files.h"
#include "ops/logger.h"
#include "ops/process.h"

namespace zelk::ops {

namespace {

// The output at debug level whatever the outcome, and once more at error
// level after a failure.
constexpr LogPolicy kOutputTwiceOnFailure{
    .success = Level::kDebug, .failure = Level::kDebug, .failure_again = Level::kError};

}  // namespace

ServiceInstaller::ServiceInstaller(std::string name, std::string serviceFile, std::string servicePath,
                                   std::string norvalisHome, const ops::LauncherCommand& launcher)
    : Name(std::move(name)),
      ServiceFile(std::move(serviceFile)),
      ServicePath(std::move(servicePath)),
      NorvalisHome(std::move(norvalisHome)),
      LauncherCommand(&launcher) {}

Error ServiceInstaller::Unpack() {
    if (Error err = RunLogged(UnpackArchiveCommand(ServiceFile, NorvalisHome), kOutputTwiceOnFailure); err.failed()) {
        return err;
    }

    // For a ServicePath of H/n-1.2, the file removed is H/n-1.2/etc/rabbitmq.json.
    const std::string broker = JoinPath(JoinPath(ServicePath, "etc"), "rabbitmq.json");
    if (!PathExists(broker)) return Error();
    std::error_code ec;
    // The error_code overload does not throw. A false result, including a file that vanished after
    // the check, only logs a warning, and Unpack still succeeds.
    if (!std::filesystem::remove(broker, ec)) {
        standardLogger().LogWarning("Failed to remove RabbitMQ configuration file: " + broker);
    }
    return Error();
}

Error ServiceInstaller::PreInstall() { return Error(); }

Error ServiceInstaller::Install() {
    standardLogger().Debugf("Installing {} using the launcher_vk service", Name);
    // The launcher's Args are relative to the service directory, so ServicePath must be the
    // working directory. Env is the only extra environment entry.
    return RunLogged(
        CommandWithEnvAtDir(LauncherCommand->Name, LauncherCommand->Args, ServicePath, {LauncherCommand->Env}));
}

Error ServiceInstaller::PostInstall() { return Error(); }

Error ServiceInstaller::Run() {
    // Each step runs only if the one before it succeeded. Because PreInstall is virtual, an
    // IdServiceInstaller's Run makes its data folder before the launcher installs.
    if (Error err = Unpack(); err.failed()) return err;
    if (Error err = PreInstall(); err.failed()) return err;
    if (Error err = Install(); err.failed()) return err;
    return PostInstall();
}

IdServiceInstaller::IdServiceInstaller(ServiceInstaller service, bool createUser, std::string norvalisData,
                                       std::string username, std::string password)
    : ServiceInstaller(std::move(service)),
      createUser(createUser),
      NorvalisData(std::move(norvalisData)),
      ZELKUsername(std::move(username)),
      ZELKPassword(std::move(password)) {}

Error IdServiceInstaller::PreInstall() {
    auto& log = standardLogger();
    const std::string folder = JoinPath(NorvalisData, Name);
    log.LogDebug("Creating data folder for the Identity Service: " + folder);
    // A failure here is returned before createUser is checked, so neither the script nor the
    // launcher runs.
    if (Error err = MkdirAll(folder, 0755); err.failed()) return err;
    if (!createUser) return Error();

    const std::string script = JoinPath(ServicePath, "idusers.sh");
    // The arguments hold the administrator's password: the path alone is
    // logged, and the password is masked in what the script says.
    log.LogDebug("Running: " + script);
    // A failed script is in the log; the service is installed all the same.
    LogPolicy policy = kOutputTwiceOnFailure;
    // The secret masks the password in the logged output; working on a copy leaves the shared
    // constant unchanged.
    policy.secret = ZELKPassword;
    (void)RunLogged(CommandWithEnvAtDir(script, {ZELKUsername, ZELKPassword}, ServicePath, {}), policy);
    return Error();
}

Result<ServiceInstaller> NewServiceInstaller(const std::string& prefix, const std::string& home,
                                             const ops::LauncherCommand& launcher) {
    Result<ArtifactFile> artifact = GetArtifactFileNameVersion(prefix);
    if (!artifact) return artifact.error();
    standardLogger().Infof("  {}, version {}", artifact->name, artifact->version);
    // For example, an artifact named n at version 2.3 with home H gives ServicePath H/n-2.3.
    return ServiceInstaller(artifact->name, artifact->path,
                            JoinPath(home, fmt::format("{}-{}", artifact->name, artifact->version)), home, launcher);
}

Result<IdServiceInstaller> NewIdServiceInstaller(const std::string& home, const std::string& data,
                                                 const std::string& username, const std::string& password,
                                                 const ops::LauncherCommand& launcher, bool createUser) {
    Result<ServiceInstaller> base = NewServiceInstaller("id_zuvo_vk", home, launcher);
    if (!base) return base.error();
    // The base is moved into the derived installer, so its pointer still refers to the caller's
    // launcher command.
    return IdServiceInstaller(*std::move(base), createUser, data, username, password);
}

}  // namespace zelk::ops
