/*
 * Installs Erlang and the RabbitMQ server with yum on the Red Hat family or apt-get elsewhere,
 * then configures the broker: the management plug-in, two files under the configuration directory,
 * a restart, and a series of rabbitmqctl calls for the virtual host, the user and the cluster
 * name. Every program runs through RunLogged, and each step returns its first failure at once, so
 * work already done stays on the host. The package steps must come before configuration, since
 * rabbitmq-plugins and rabbitmqctl come from the installed server package.
 */
#include "install/rabbitmq.h"

#include <sys/types.h>

#include <string_view>

#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/host_facts.h"
#include "ops/logger.h"
#include "ops/packages.h"
#include "ops/paths.h"
#include "ops/process.h"
#include "ops/systemd.h"

namespace zelk::install {

namespace {

constexpr const char* kRabbitMQEnvFileName = "rabbitmq-env.conf";
constexpr const char* kRabbitMQConfigFileName = "rabbitmq.config";
constexpr const char* kRabbitMQUnit = "rabbitmq-server.service";

// The node name stays fixed to localhost so the broker survives a change of
// the host's name. No line break at the end.
constexpr std::string_view kRabbitMQEnvText = "NODENAME=rabbit@localhost";

// Pages messages out at 80% of a fixed 512 MiB high watermark.
constexpr std::string_view kRabbitMQConfigText =
    "\n"
    "[{rabbit, [{vm_memory_high_watermark_paging_ratio, 0.8}, "
    "{vm_memory_high_watermark, {absolute, \"512MiB\"}}]}].\n";

// Read-write for the owner, read-only for everyone else; shared by the pin file and both broker
// files.
constexpr mode_t kFileMode = 0644;

// Erlang goes in first from the shipped file, then logrotate and socat from the configured
// repositories, so the server package's dependencies are already present when its own localinstall
// runs.
Error InstallRedHat() {
    auto& logger = ops::standardLogger();
    if (Error err = ops::RunLogged({"yum", {"localinstall", "-y", ops::ErlangPackageFile()}}, ops::kDebugOnSuccess);
        err.failed()) {
        return err;
    }
    logger.LogDebug("Installing RabbitMQ dependencies");
    if (Error err = ops::RunLogged({"yum", {"install", "-y", "logrotate", "socat"}}, ops::kDebugOnSuccess);
        err.failed()) {
        return err;
    }
    logger.LogDebug("Installing RabbitMQ Server");
    return ops::RunLogged({"yum", {"localinstall", "-y", ops::RabbitMQPackageFile()}}, ops::kDebugOnSuccess);
}

// Erlang comes from the repository that the shipped package adds, pinned
// before it is installed so that apt takes the 1:22.3 series.
Error InstallUbuntu() {
    auto& logger = ops::standardLogger();
    if (Error err = ops::RunLogged({"apt-get", {"install", "-y", ops::ErlangPackageFile()}}, ops::kDebugOnSuccess);
        err.failed()) {
        return err;
    }
    // The update must come after the repository package is installed, or apt has no index that
    // lists esl-erlang.
    if (Error err = ops::RunLogged({"apt-get", {"update"}}, ops::kDebugOnSuccess); err.failed()) return err;
    if (Error err = WriteErlangPinFile(); err.failed()) return err;
    if (Error err = ops::RunLogged({"apt-get", {"install", "-y", "esl-erlang"}}, ops::kDebugOnSuccess); err.failed()) {
        return err;
    }
    logger.LogDebug("Installing RabbitMQ dependencies");
    if (Error err =
            ops::RunLogged({"apt-get", {"install", "-y", "socat", "logrotate", "init-system-helpers", "adduser"}},
                           ops::kDebugOnSuccess);
        err.failed()) {
        return err;
    }
    logger.LogDebug("Installing RabbitMQ Server");
    return ops::RunLogged({"apt-get", {"install", "-y", ops::RabbitMQPackageFile()}}, ops::kDebugOnSuccess);
}

}  // namespace

// Also called by the Ubuntu upgrade path, which rewrites the pin before pulling esl-erlang.
Error WriteErlangPinFile() { return ops::ReplaceFileAtPath(ops::kErlangPinFile, kErlangPinText, kFileMode); }

Error Rabbit(model::Rabbitmq rabbitmq) {
    ops::standardLogger().LogDebug("Installing Erlang");
    // Any host whose facts do not mark it Red Hat takes the apt-get path.
    if (Error err = ops::hostFacts().isRedHat ? InstallRedHat() : InstallUbuntu(); err.failed()) return err;
    return rabbitConfigure(rabbitmq);
}

Error rabbitConfigure(const model::Rabbitmq& rabbitmq) {
    if (Error err = ops::RunLogged({"rabbitmq-plugins", {"enable", "rabbitmq_management"}}, ops::kDebugOnSuccess);
        err.failed()) {
        return err;
    }
    if (Error err = ops::ReplaceFileAtPath(ops::JoinPath(ops::kRabbitMQConfigDir, kRabbitMQEnvFileName),
                                           kRabbitMQEnvText, kFileMode);
        err.failed()) {
        return err;
    }
    if (Error err = ops::ReplaceFileAtPath(ops::JoinPath(ops::kRabbitMQConfigDir, kRabbitMQConfigFileName),
                                           kRabbitMQConfigText, kFileMode);
        err.failed()) {
        return err;
    }
    // The restart follows both file writes so the server starts with the new node name and memory
    // limits, and it comes before every rabbitmqctl call.
    if (Error err = ops::RestartService(kRabbitMQUnit); err.failed()) return err;
    // Every call's output is logged with the password masked: add_user gets
    // it as an argument.
    const auto broker = [&](const std::vector<std::string>& args) { return rabbitMQService(args, rabbitmq.Password); };
    // The virtual host is made before set_permissions names it.
    if (Error err = broker({"add_vhost", rabbitmq.VHost}); err.failed()) return err;
    // A host without the default virtual host is fine: the failure is in the log.
    (void)broker({"delete_vhost", "/"});
    if (Error err = broker({"add_user", rabbitmq.Username, rabbitmq.Password}); err.failed()) return err;
    if (Error err = broker({"set_user_tags", rabbitmq.Username, "administrator"}); err.failed()) return err;
    if (Error err = broker({"set_permissions", "-p", rabbitmq.VHost, rabbitmq.Username, ".*", ".*", ".*"});
        err.failed()) {
        return err;
    }
    // guest is removed only after the new user already has the administrator tag and its
    // permissions.
    if (Error err = broker({"delete_user", "guest"}); err.failed()) return err;
    return broker({"set_cluster_name", rabbitmq.Cluster});
}

// Only the success level is given; the failure levels are whatever LogPolicy defaults to.
Error rabbitMQService(const std::vector<std::string>& args, std::string_view secret) {
    return ops::RunLogged({"rabbitmqctl", args}, {.success = ops::Level::kDebug, .secret = secret});
}

}  // namespace zelk::install
