#include "install/rabbitmq_upgrade.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "install/rabbitmq.h"
#include "ops/host_facts.h"
#include "ops/logger.h"
#include "ops/packages.h"
#include "ops/paths.h"
#include "ops/process.h"
#include "ops/version.h"

namespace zelk::install {

namespace {

// The version the Ubuntu family's shipped Erlang file carries: that of the
// repository package, not of Erlang.
constexpr std::string_view kErlangRepositoryVersion = "1.0";

// A removal step's output: at debug level after a success, and its output
// and then its error text at warning level after a failure.
constexpr ops::LogPolicy kRemovalStep{
    .success = ops::Level::kDebug, .failure = ops::Level::kWarning, .error = ops::Level::kWarning};

// The available version is the shipped file's; an installed version that
// cannot be listed is empty, which is lower than any.
bool NeedUpgrade(std::string_view component, std::string_view redHatName, std::string_view ubuntuName,
                 std::string available) {
    auto& logger = ops::standardLogger();
    logger.Infof("    Checking {} version", component);
    const std::string found = ops::InstalledPackageVersion(redHatName, ubuntuName);
    const bool upgrade = ops::CompareVer(found, available) == 1;
    logger.Infof("    {}: found version: {}, available version: {}. Upgrade: {}", component, found, available, upgrade);
    return upgrade;
}

Result<bool> Upgraded(Error err) {
    if (err.failed()) return err;
    return true;
}

Result<bool> UpgradeRedHat() {
    auto& logger = ops::standardLogger();
    if (needUpgradeErlang()) {
        logger.LogDebug("upgrading Erlang");
        if (Error err = ops::RunLogged({"yum", {"upgrade", "-y", ops::ErlangPackageFile()}}, ops::kDebugOnSuccess);
            err.failed()) {
            return err;
        }
    }
    logger.LogDebug("Upgrading RabbitMQ Server");
    return Upgraded(ops::RunLogged({"yum", {"install", "-y", ops::RabbitMQPackageFile()}}, ops::kDebugOnSuccess));
}

// The Erlang repository added at installation is still in place; the pin
// file is written again so apt keeps to the 22.3 series.
Result<bool> UpgradeUbuntu() {
    auto& logger = ops::standardLogger();
    std::vector<std::string> install = {"install", "-y", ops::RabbitMQPackageFile()};
    if (needUpgradeErlang()) {
        logger.LogDebug("Prepare for Erlang upgrade");
        if (Error err = ops::RunLogged({"apt-get", {"update"}}, ops::kDebugOnSuccess); err.failed()) return err;
        if (Error err = WriteErlangPinFile(); err.failed()) return err;
        install.emplace_back("esl-erlang");
    }
    logger.LogDebug("Upgrading RabbitMQ Server");
    return Upgraded(ops::RunLogged({"apt-get", std::move(install)}, ops::kDebugOnSuccess));
}

}  // namespace

bool needUpgradeErlang() {
    std::string available = ops::FirstVersion(ops::ErlangPackageFile()).value_or("");
    if (available == kErlangRepositoryVersion) available = ops::FirstVersion(kErlangPinText).value_or("");
    return NeedUpgrade("Erlang", "erlang", "esl-erlang", std::move(available));
}

bool needUpgradeRabbitMQ() {
    return NeedUpgrade("RabbitMQ", "rabbitmq-server", "rabbitmq-server",
                       ops::FirstVersion(ops::RabbitMQPackageFile()).value_or(""));
}

Result<bool> UpgradeRabbitMQ() {
    if (!needUpgradeRabbitMQ()) return false;
    return ops::hostFacts().isRedHat ? UpgradeRedHat() : UpgradeUbuntu();
}

bool RabbitMQRemove() {
    std::vector<ops::Command> steps;
    if (ops::hostFacts().isRedHat) {
        steps = {{"yum", {"autoremove", "-y", "rabbitmq-server"}},
                 {"rm", {"-fr", ops::kRabbitMQConfigDir, ops::kRabbitMQDataDir}},
                 {"yum", {"autoremove", "-y", "erlang"}}};
    } else {
        // No shell runs: apt matches the patterns itself.
        steps = {{"apt", {"autoremove", "--purge", "rabbitmq*", "erlang*", "esl-erlang*", "-y"}},
                 {"apt-get", {"remove", "-y", "socat"}}};
    }
    bool removed = true;
    // A failing step never stops the removal, only spoils its result.
    for (const auto& step : steps) removed = !ops::RunLogged(step, kRemovalStep).failed() && removed;
    return removed;
}

}  // namespace zelk::install
