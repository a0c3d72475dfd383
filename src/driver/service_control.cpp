#include "driver/service_control.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "driver/current_run.h"
#include "driver/exit_on_error.h"
#include "driver/step.h"
#include "driver/stopped_run.h"
#include "ops/files.h"
#include "ops/host_check.h"
#include "ops/logger.h"
#include "ops/ownership.h"
#include "ops/process.h"
#include "ops/product_info.h"
#include "ops/systemd.h"
#include "ops/tree_walk.h"

namespace zelk::driver {

namespace {

struct Unit {
    const char* name;
    const char* start_failure;
    const char* stop_failure;
};

// In start order; stopped in reverse.
constexpr std::array<Unit, 4> kUnits = {{
    {"logback_vk.service", "System Logger service failed to start",
     "System Logger service failed to stop or not loaded"},
    {"schema_vk.service", "Ivro Schema service failed to start", "Ivro Schema service failed to stop or not loaded"},
    {"launcher_vk.service", "Launcher service failed to start", "Launcher service failed to stop or not loaded"},
    {"nginx.service", "NGINX failed to start", "NGINX failed to stop or not loaded"},
}};

// "/opt/norvalis/zelk" gives "/opt/norvalis"; "/opt" gives "/".
std::string Parent(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

void postInstall(const model::ZELK& zelk) {
    // Its failure exits tell what failed; a stop tells what ran.
    const RunningStep running("Setting the ownership and permissions");
    chown(zelk.Home, zelk.Owner, zelk.Owner);
    chown(zelk.Data, zelk.Owner, zelk.Owner);
    if (!logDirectoryLeftOut() && ops::PathExists(zelk.Log)) {
        chown(zelk.Log, zelk.Owner, zelk.Owner);
        permissions(zelk.Log, zelk.Owner);
    }
    if (ops::PathExists(ops::kZelkInfoFile)) chown(ops::kZelkConfigDir, zelk.Owner, zelk.Owner);
    permissions(zelk.Home, zelk.Owner);
    permissions(zelk.Data, zelk.Owner);
    removeBatFiles();
}

void chown(const std::string& path, const std::string& user, const std::string& group) {
    exitOnError(ops::Own(path, user, group), "Failed to change the folder ownership: " + path);
}

void permissions(const std::string& path, const std::string& owner) {
    exitOnError(ops::Permissions(path, ops::kOthersLoseReadAndSearch), "Failed to set folder's permissions: " + path);
    const std::string parent = Parent(path);
    // A parent the administrator closed to others stays closed while the
    // services get through it.
    if (ops::UserCanSearch(owner, parent)) return;
    exitOnError(ops::SetPermissions(parent, "o+xr"), "Failed to set folder's permissions: " + parent);
}

void removeBatFiles() {
    const std::string home = ops::Getenv("NRVL_HOME");
    if (home.empty()) return;
    // The home is the product user's by now: each match goes by its name in
    // the directory the walk holds open, so a directory swapped for a link
    // leads the removal nowhere else.
    const auto remove_match = [](const ops::TreeEntry& entry) {
        if (entry.type == S_IFDIR || !entry.name.ends_with(".bat")) return;
        (void)ops::RemoveEntry(entry);  // the clean-up never fails a run
    };
    ops::WalkTree({home, ""}, {.visit = remove_match});
}

void startServices(bool enable) {
    if (ops::VerifyRedhatSelinuxStatus()) {
        ops::standardLogger().LogWarning(
            "Zelk services will not be started because Red Hat SELinux is enabled. Please refer to the "
            "documentation and start the services.");
        // A failure is logged with the command to run by hand; the
        // administrator starts the services anyway.
        for (const Unit& unit : kUnits) {
            (void)ops::EnableSystemctlService(unit.name);
            EndIfStopped(fmt::format("Enabling systemctl {}", unit.name));
        }
        return;
    }
    for (const Unit& unit : kUnits) {
        const std::string starting = fmt::format("Starting {}", unit.name);
        const RunningStep running(starting);
        exitOnError(ops::StartService(unit.name, enable), unit.start_failure);
    }
}

void stopServices() {
    step({.headline = "Stopping the Zelk services ...",
          .timing = "Zelk services stopped in {:.2f} seconds",
          .spinner = false},
         [] {
             std::vector<std::string> stopped;
             for (auto unit = kUnits.rbegin(); unit != kUnits.rend(); ++unit) {
                 // Counted as stopped from the start of its stop, which a
                 // failure or a stop may cut short.
                 stopped.emplace_back(unit->name);
                 SetStoppedServices(stopped);
                 exitOnError(ops::StopService(unit->name), unit->stop_failure);
             }
         });
}

}  // namespace zelk::driver
