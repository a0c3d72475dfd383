#include "install/nginx_remove.h"

#include <string>
#include <vector>

#include "install/nginx_site.h"
#include "ops/host_facts.h"
#include "ops/logger.h"
#include "ops/paths.h"
#include "ops/process.h"

namespace zelk::install {

namespace {

ops::Command RemovePackageCommand() {
    if (ops::hostFacts().isRedHat) return {"yum", {"autoremove", "-y", "nginx"}};
    // "nginx*" is apt's own pattern (the modules too); no shell sees it.
    return {"apt", {"autoremove", "--purge", "nginx*", "-y"}};
}

}  // namespace

Error NginxRemove(const std::string& group) {
    auto& log = ops::standardLogger();
    ops::RunResult removed = ops::Run(RemovePackageCommand());
    if (removed.error.failed()) {
        log.LogWarning(std::move(removed.output));
        return removed.error;
    }
    log.LogDebug(std::move(removed.output));

    ops::RunResult rm = ops::Run({"rm", {"-fr", ops::kNginxDir}});
    if (rm.error.failed()) log.LogWarning(rm.output);
    log.LogDebug(std::move(rm.output));
    if (group.empty() || group == "root") return rm.error;

    log.Debugf("Removing nginx user from the {} group", group);
    ops::RunResult gpasswd = ops::Run({"gpasswd", {"-d", "nginx", group}});
    if (gpasswd.error.failed()) {
        log.Warningf("Failed to remove nginx user from the {} group", group);
        log.LogWarning(std::move(gpasswd.output));
        return gpasswd.error;
    }
    log.LogDebug(std::move(gpasswd.output));
    return Error();
}

Error NginxCleanup() {
    // rm -f: files already gone are no failure. The certificate's failure
    // is in the log; the cleanup reports the key's alone.
    (void)ops::RunLogged({"rm", {"-f", ops::kSelfSignedCert, ops::kDhParamFile}}, ops::kWarnOnFailure);
    return ops::RunLogged({"rm", {"-f", NginxKeyPath()}}, ops::kWarnOnFailure);
}

}  // namespace zelk::install
