#include "driver/old_layout_removal.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/installed_state.h"
#include "driver/step.h"
#include "driver/stopped_run.h"
#include "driver/tree_removal.h"
#include "driver/zelk_env_vars.h"
#include "ops/host_facts.h"
#include "ops/logger.h"
#include "ops/paths.h"
#include "ops/process.h"
#include "ops/product_dirs.h"
#include "ops/quote.h"

namespace zelk::driver {

namespace {

ops::Logger& Log() { return ops::standardLogger(); }

// One of the old layout's programs whose failure only shows in the log:
// none stops the removal, and nothing sums them up.
void RunWarning(const ops::Command& command) { (void)ops::RunLogged(command, ops::kWarnOnFailure); }

// A package removal: the output at warning level on failure, and at debug
// level whatever the result.
void RemovePackages(const ops::Command& command) {
    (void)ops::RunLogged(
        command, {.success = ops::Level::kDebug, .failure = ops::Level::kWarning, .failure_again = ops::Level::kDebug});
}

// The old layout's local repository, unless deleting it would take one of
// the product's directories along: a repository set to the home's parent
// holds the backup an upgrade has just made. Nor does it take the package
// the installer runs from (the download directory is a natural place for
// both) or /etc/zelk with the keys file.
void RemoveRepository(const std::string& repository, std::vector<std::string> kept) {
    kept.push_back(ops::ResolvedDir("."));
    kept.emplace_back(ops::kZelkConfigDir);
    const std::string resolved = ops::ResolvedDir(repository);
    for (const std::string& dir : kept) {
        if (dir.empty()) continue;
        const std::string other = ops::ResolvedDir(dir);
        const char* relation = other == resolved                ? "it is"
                               : ops::IsWithin(other, resolved) ? "it holds"
                               : ops::IsWithin(resolved, other) ? "it lies inside"
                                                                : nullptr;
        if (relation != nullptr) {
            Log().Warningf("Not removing {}: {} {}", ops::Quote(repository), relation, ops::Quote(dir));
            return;
        }
    }
    (void)RemoveTree(repository);  // warned of, as RunWarning's programs are
}

}  // namespace

Error removeZelk13(const std::vector<std::string>& kept) {
    Error env_lines;
    spinning([&] {
        if (ops::hostFacts().isRedHat) {
            RemovePackages({"yum", {"autoremove", "-y", "nginx"}});
            Log().LogDebug("Disable the Zelk repository");
            RunWarning({"yum-config-manager", {"--disable", "zelklocal"}});
            RunWarning({"rm", {"-rf", ops::kNginxDir, ops::kRabbitMQConfigDir, ops::kRabbitMQDataDir}});
        } else {
            // No shell: apt itself matches the patterns against package names.
            RemovePackages({"apt", {"autoremove", "--purge", "nginx*", "rabbitmq*", "erlang*", "-y"}});
            Log().LogDebug("Remove the Zelk repository");
            RunWarning({"sed", {"-i", "/norvalis/d", ops::kAptSourcesList}});
            RunWarning({"apt", {"update"}});
        }
        RunWarning({"rm", {"-rf", ops::kZelk13WebRoot}});
        RunWarning({"gpasswd", {"-d", "www-data", "zelk"}});
        const std::string& repository = installedState().localRepository;
        if (!repository.empty()) RemoveRepository(repository, kept);
        env_lines = removeZelkEnvVars(ops::kEnvironmentFile);
    });
    EndIfStopped(fmt::format("Removing Zelk v{} ...", installedState().installedVersion));
    return env_lines;
}

}  // namespace zelk::driver
