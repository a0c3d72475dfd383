/*
 * Installs the product's core services, its launcher services, the version file, and the tool
 * archives and scripts under the home directory. Each group runs as a timed step, and each
 * installer inside it runs as a nested step with its own failure message. The tools step unpacks
 * every archive named in zelk.Tools into home/tools and then copies the fixed scripts there. A
 * failed unpack or copy ends the run through EndWithProgramOutput, which logs the message, the
 * error and any program output.
 */
#include "driver/services.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "driver/exit_on_error.h"
#include "driver/step.h"
#include "driver/stopped_run.h"
#include "install/launcher.h"
#include "install/platform_services.h"
#include "ops/artifacts.h"
#include "ops/directories.h"
#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/logger.h"
#include "ops/process.h"

namespace zelk::driver {

namespace {

// These are relative paths, so they resolve against the process's working directory, and each
// keeps its file name when copied.
constexpr std::array<const char*, 3> kToolScripts = {"./tools/zelk-info", "./tools/zelk-recovery.sh",
                                                     "./tools/post-install.sh"};

// The tools step's own failure end: no telemetry, and the spinner is left
// running.
[[noreturn]] void EndWithProgramOutput(const std::string& message, const Error& err, const std::string& output) {
    EndIfStopped(message);
    auto& log = ops::standardLogger();
    log.LogError(message);
    log.LogError(err.text());
    // An empty output, as from a failed copy, adds no blank error line.
    if (!output.empty()) log.LogError(output);
    EndAfterFailure();
}

}  // namespace

void installServices(const model::ZELK& zelk, const ops::LauncherCommand& launcher, bool createUser) {
    step({.headline = "Installing Zelk core services ...",
          .timing = "Zelk core services installed in {:.2f} seconds",
          .spinner = false},
         [&] {
             step({.failure = "Zelk Portal service install failed"}, [&] { return install::Portal(zelk.Home); });
             step({.failure = "Ivro Schema service install failed"},
                  [&] { return install::SchemaBrowser(zelk.Owner, zelk.Home); });
             step({.failure = "System Logger service install failed"},
                  [&] { return install::Logback(zelk.Owner, zelk.Home); });
             step({.failure = "Zelk R3 service install failed"}, [&] { return install::R3(zelk.Home, launcher); });
             step({.failure = "Zelk Identity service install failed"},
                  [&] { return install::ID(zelk, launcher, createUser); });
         });
    // This group runs only after all five core service steps have returned.
    step({.headline = "Installing the Zelk services ...",
          .timing = "Zelk services installed in {:.2f} seconds",
          .spinner = false},
         [&] {
             step({.failure = "Zelk services install failed"},
                  [&] { return install::LauncherServices(zelk.LauncherServices, zelk.Home, launcher); });
             // The version file is saved last, once every service is installed.
             step({.failure = "Unable to save the Zelk version file", .spinner = false},
                  [&] { return install::SaveVersionFile(zelk.Home); });
         });
}

void installTools(const model::ZELK& zelk) {
    step({.headline = "Installing Zelk tools ...", .timing = "Zelk tools installed in {:.2f} seconds"}, [&] {
        auto& log = ops::standardLogger();
        const std::string dir = ops::JoinPath(zelk.Home, "tools");
        // With mode 0755 the tools directory is readable and searchable by all users.
        exitOnError(ops::MkdirAll(dir, 0755), "Failed to create tools directory");
        for (const std::string& name : zelk.Tools) {
            // The artifact record gives both the path to unpack and the version shown in the log
            // line.
            Result<ops::ArtifactFile> tool = ops::GetArtifactFileNameVersion(name);
            exitOnError(tool.error(), "Failed to extract tool file information: " + name);
            log.LogInfo(fmt::format("  {}, version {}", name, tool->version));
            log.LogDebug("Extracting tool: " + tool->path);
            // The unpack's output is kept: it goes to the error log on failure and to the debug
            // log otherwise.
            ops::RunResult tar = ops::Run(ops::UnpackArchiveCommand(tool->path, dir));
            if (tar.error.failed()) {
                EndWithProgramOutput("Failed to extract tool: " + tool->path, tar.error, tar.output);
            }
            log.LogDebug(tar.output);
        }
        // The scripts are copied after every archive is unpacked, so a same-named entry an archive
        // brought is replaced by the script.
        for (const char* script : kToolScripts) copyToolScript(script, dir);
    });
}

void copyToolScript(const std::string& source, const std::string& destination) {
    // A tool archive unpacked there may carry a link of the script's name:
    // the copy replaces it and never writes through it. The scripts keep
    // their mode, which makes them executable.
    const std::filesystem::path script(source);
    // For example, "./tools/zelk-info" gives the name "zelk-info" and the parent "./tools", and
    // the same name is used under the destination.
    const std::string name = script.filename().string();
    Result<bool> copied =
        ops::CopyBelow({script.parent_path().string(), name}, {destination, name}, {.keep_mode_and_owner = true});
    // The copy's own error is passed on with no program output.
    if (!copied) EndWithProgramOutput(fmt::format("Failed to copy the {} file", source), copied.error(), "");
}

}  // namespace zelk::driver
