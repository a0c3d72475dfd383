/*
 * Installs the service launcher and its systemd unit. Launcher finds the launcher_vk archive,
 * unpacks it into home, runs the launcher's installer in the unpacked directory, then writes the
 * unit through createLauncherService. The InstalledLauncher it returns gives the flow the
 * launcher's location and the command that LauncherServices later hands to each service installer.
 * LauncherJavaOpts builds the logging environment entry shared with the key run.
 */
#include "install/launcher.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <string_view>
#include <utility>

#include "install/keys.h"
#include "ops/artifacts.h"
#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/host_prepare.h"
#include "ops/logger.h"
#include "ops/paths.h"
#include "ops/process.h"
#include "ops/template.h"

namespace zelk::install {

namespace {

// Each {{ .Name }} placeholder is filled from the map in createLauncherService. The unit requires
// rabbitmq-server, runs as the owner, and loads both the environment file and the keys file.
constexpr std::string_view kLauncherUnitTemplate = R"(
[Unit]
Description=Zelk Service Launcher
After=syslog.target network.target rabbitmq-server.service
Requires=rabbitmq-server.service

[Service]
Type=simple
User={{ .SystemUser }}
WorkingDirectory={{ .ServicePath }}
ExecStart={{ .ServicePath }}/bin/launcher_vk -c {{ .ServicePath }}/etc/startup.json
Restart=on-failure
EnvironmentFile={{ .EnvFile }}
EnvironmentFile={{ .ZelkKeysFile }}
Environment="https_proxy_insecure=true"

[Install]
WantedBy=multi-user.target
)";

}  // namespace

// For "/opt/z/launcher_vk-<version>", this gives
// "JAVA_OPTS=-Dlogback.configurationFile=/opt/z/launcher_vk-<version>/logback-installer.xml".
std::string LauncherJavaOpts(const std::string& launcher_dir) {
    return fmt::format("JAVA_OPTS=-Dlogback.configurationFile={}/logback-installer.xml", launcher_dir);
}

Result<InstalledLauncher> Launcher(const std::string& home, const std::string& owner) {
    auto& log = ops::standardLogger();
    Result<ops::ArtifactFile> artifact = ops::GetArtifactFileNameVersion("launcher_vk");
    if (!artifact) return artifact.error();
    log.Infof("  {}, version {}", artifact->name, artifact->version);
    // This must be the directory the archive unpacks into, since every later path inside the
    // launcher is built from it.
    LauncherHome launcher{ops::JoinPath(home, "launcher_vk-" + artifact->version), artifact->version};
    const std::string& launcher_dir = launcher.home;

    log.LogDebug("Extracting " + artifact->path);
    // Unpacking comes first because the installer program and its installer.json live inside the
    // archive.
    if (Error err = ops::RunLogged(ops::UnpackArchiveCommand(artifact->path, home), ops::kDebugOnSuccess);
        err.failed()) {
        return err;
    }

    // The command is kept in the result so that later service installs run the launcher with the
    // same environment.
    ops::LauncherCommand command{
        .Env = LauncherJavaOpts(launcher_dir),
        .Name = ops::JoinPath(ops::JoinPath(launcher_dir, "bin"), "launcher_vk"),
        .Args = {"-c", "installer.json"},
    };
    log.Debugf("Running {} {}", command.Name, fmt::join(command.Args, " "));
    // The working directory is launcher_dir so that the relative "installer.json" resolves inside
    // it.
    if (Error err = ops::RunLogged(ops::CommandWithEnvAtDir(command.Name, command.Args, launcher_dir, {command.Env}));
        err.failed()) {
        return err;
    }
    // The unit is written last. If writing it fails, the unpacked and installed launcher stays in
    // place.
    if (Error err = createLauncherService(home, owner, launcher_dir); err.failed()) return err;
    return InstalledLauncher{std::move(launcher), std::move(command)};
}

Error createLauncherService(const std::string& home, const std::string& owner, const std::string& launcher_dir) {
    const std::map<std::string, std::string> data = {
        {"ZelkKeysFile", ops::kKeysFile},
        {"EnvFile", ops::kEnvironmentFile},
        {"ZelkHome", home},
        {"ServicePath", launcher_dir},
        {"SystemUser", owner},
    };
    // Writes the unit with mode 0644, replacing the file whole.
    return ops::ReplaceFileAtPath(ops::kLauncherUnitFile, ops::Template(kLauncherUnitTemplate, data), 0644);
}

Error LauncherServices(const std::vector<std::string>& names, const std::string& home,
                       const ops::LauncherCommand& launcher) {
    for (const auto& name : names) {
        // Any error from NewServiceInstaller is treated as the service being absent.
        Result<ops::ServiceInstaller> installer = ops::NewServiceInstaller(name, home, launcher);
        // A service the package does not carry is simply not installed.
        if (!installer) continue;
        // The first failing install stops the loop. Services installed before it stay installed.
        if (Error err = installer->Run(); err.failed()) return err;
    }
    return Error();
}

}  // namespace zelk::install
