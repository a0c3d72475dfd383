#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/error.h"
#include "model/rabbitmq.h"
#include "ops/paths.h"

namespace zelk::install {

// The apt pin that holds Erlang at the 1:22.3 series the shipped RabbitMQ
// supports, Ubuntu family only.
inline constexpr std::string_view kErlangPinText =
    "# /etc/apt/preferences.d/erlang\n"
    "Package: erlang*\n"
    "Pin: version 1:22.3.*\n"
    "Pin-Priority: 1000\n"
    "\n"
    "Package: esl-erlang\n"
    "Pin: version 1:22.3.*\n"
    "Pin-Priority: 1000\n";

// Writes kErlangPinText to ops::kErlangPinFile (mode 0644 when created; an
// existing file is replaced whole and keeps its mode). Logs nothing.
Error WriteErlangPinFile();

// Installs Erlang and the RabbitMQ server from the shipped packages through
// the family's package manager (see HostFacts; IsSupported must have run),
// then configures the broker with rabbitConfigure. Each program's output is
// logged at debug level; the first failure logs its output at error level
// and is returned, and nothing after it runs. A file write's error is
// returned without a log line. Packages already installed stay.
Error Rabbit(model::Rabbitmq rabbitmq);

// The broker's configuration alone, on installed packages: the management
// plug-in, rabbitmq-env.conf and rabbitmq.config, a restart of
// rabbitmq-server.service, the settings' virtual host, the default "/" virtual
// host removed (a failure there is logged and passed over), the settings'
// user made administrator with every right on the virtual host, the "guest"
// user removed and the cluster name set. Values are passed on unchecked,
// empty ones as empty arguments. Stops at the first other failure.
Error rabbitConfigure(const model::Rabbitmq& rabbitmq);

// Runs rabbitmqctl with args; its output is logged at debug level on success
// and at error level on failure, when its error is returned, with secret
// (the broker password, which one of the arguments may be) masked. The
// arguments themselves are never logged.
Error rabbitMQService(const std::vector<std::string>& args, std::string_view secret = {});

}  // namespace zelk::install
