#include "install/nginx_upgrade.h"

#include <string_view>

#include "install/nginx.h"
#include "install/nginx_site.h"
#include "ops/host_facts.h"
#include "ops/logger.h"
#include "ops/packages.h"
#include "ops/paths.h"
#include "ops/process.h"
#include "ops/version.h"

namespace zelk::install {

namespace {

// Whether some line of the site file matches pattern; grep's output is of
// no interest.
bool SiteFileHas(std::string_view pattern) {
    return !ops::Run({"grep", {std::string(pattern), ops::kNginxSiteFile}}, ops::Capture::kNothing).error.failed();
}

}  // namespace

Result<bool> UpgradeNginx() {
    if (!needUpgradeNginx()) return false;
    const std::string package = ops::NginxPackageFile();
    ops::Command upgrade{"yum", {"upgrade", "-y", package}};
    if (!ops::hostFacts().isRedHat) {
        ops::standardLogger().LogDebug("Upgrading " + package);
        // "apt-get upgrade" would upgrade every upgradable package of the
        // host, and --only-upgrade would pass over a missing NGINX in silence.
        upgrade = {"apt-get", {"install", "-y", package}};
    }
    if (Error err = ops::RunLogged(upgrade, ops::kDebugOnSuccess); err.failed()) return err;
    return true;
}

bool needUpgradeNginx() {
    auto& log = ops::standardLogger();
    log.LogInfo("    Checking NGINX version");
    const std::string found = ops::InstalledPackageVersion("nginx", "nginx");
    const std::string available = ops::FirstVersion(ops::NginxPackageFile()).value_or("");
    const bool upgrade = ops::CompareVer(found, available) == 1;
    log.Infof("    NGINX: found version: {}, available version: {}. Upgrade: {}", found, available, upgrade);
    return upgrade;
}

Error NginxUpdateConfig(const std::string& home) {
    const bool http = isHTTPEnabled();
    const bool amqp = IsAMQPEnabled();
    return writeNginxConfig(home, http, amqp);
}

bool isHTTPEnabled() { return !SiteFileHas("return 301 https"); }

bool IsAMQPEnabled() { return SiteFileHas("location /amqp"); }

}  // namespace zelk::install
