#include "install/openjdk.h"

#include <string>
#include <vector>

#include "ops/host_facts.h"
#include "ops/packages.h"
#include "ops/process.h"

namespace zelk::install {

namespace {

Error RunPackageManager(std::vector<std::string> args) {
    args.emplace_back(ops::OpenJDKPackage());
    return ops::RunLogged({std::string(ops::PackageManager()), std::move(args)}, ops::kDebugOnSuccess);
}

}  // namespace

Error OpenJDK8Install() { return RunPackageManager({"install", "-y"}); }

Error OpenJDK8Update() {
    // apt-get's "upgrade" would take every package along; an install limited
    // to upgrades touches this one only.
    if (ops::hostFacts().isRedHat) return RunPackageManager({"update", "-y"});
    return RunPackageManager({"install", "-y", "--only-upgrade"});
}

Error OpenJDK8Remove() { return RunPackageManager({"autoremove", "-y"}); }

}  // namespace zelk::install
