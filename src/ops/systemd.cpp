/*
 * Drives systemd units by building systemctl commands through Systemctl and running them with the
 * shared runner. Most operations use RunLogged. Enable and stop call Run directly, so they can log
 * or ignore the output in their own way. StopAndRemoveService chains stop, disable and rm, and
 * checks the unit file before it acts on the stop's result.
 */
#include "ops/systemd.h"

#include <sys/stat.h>

#include <cerrno>

#include "ops/logger.h"
#include "ops/process.h"

namespace zelk::ops {

namespace {

Command Systemctl(std::string verb, const std::string& unit) { return {"systemctl", {std::move(verb), unit}}; }

bool IsAbsent(const std::string& path) {
    struct stat st;
    // Only ENOENT or ENOTDIR count as absent. Any other stat failure, such as denied permission,
    // is treated as present, so the removal goes on.
    return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

Error ReloadSystemd() { return RunLogged({"systemctl", {"daemon-reload"}}); }

Error EnableSystemctlService(const std::string& unit) {
    auto& log = standardLogger();
    log.LogDebug("Enabling systemctl " + unit);
    RunResult result = Run(Systemctl("enable", unit));
    if (result.error.failed()) {
        log.LogError(result.error.text());
        LogProgramOutput(Level::kError, std::move(result.output));
        log.Errorf(
            "Failed to execute \"systemctl enable {}\". Please follow the document to execute command manually for "
            "service to start automatically after reboot.",
            unit);
    }
    return result.error;
}

Error StartService(const std::string& unit, bool enable) {
    standardLogger().LogInfo("Starting " + unit);
    if (Error err = RunLogged(Systemctl("restart", unit)); err.failed()) return err;
    return RunLogged(Systemctl(enable ? "enable" : "disable", unit));
}

Error RestartService(const std::string& unit) {
    standardLogger().LogInfo("Restarting " + unit);
    return RunLogged(Systemctl("restart", unit));
}

Error StopService(const std::string& unit) {
    auto& log = standardLogger();
    log.LogInfo("Stopping " + unit);
    RunResult result = Run(Systemctl("stop", unit));
    // Run is used instead of RunLogged so the output can be checked for the unknown-unit text
    // before deciding whether to log it.
    if (!result.error.failed() || result.output.find("not loaded.") != std::string::npos) return Error();
    LogProgramOutput(Level::kError, std::move(result.output));
    return result.error;
}

Error DisableService(const std::string& unit) {
    standardLogger().LogInfo("Disabling " + unit);
    return RunLogged(Systemctl("disable", unit));
}

Error RemoveFile(const std::string& path) { return RunLogged({"rm", {"-f", path}}); }

Error StopAndRemoveService(const std::string& unit, const std::string& unit_file) {
    Error stopped = StopService(unit);
    // The check comes after the stop is tried, so a unit whose file is already gone is still
    // stopped once, and any failure of that stop is dropped.
    if (IsAbsent(unit_file)) {
        standardLogger().LogInfo(unit + " was already removed.");
        return Error();
    }
    if (stopped.failed()) return stopped;
    if (Error err = DisableService(unit); err.failed()) return err;
    return RemoveFile(unit_file);
}

}  // namespace zelk::ops
