#pragma once

#include "model/result.h"

namespace zelk::install {

// Whether the shipped Erlang is newer than the one the host's package listing
// shows, or none is listed. On the Ubuntu family the shipped file only adds
// the Erlang repository, so the series the pin file fixes (22.3) stands in for
// its version. Logs the check and its outcome at info level.
bool needUpgradeErlang();

// The same for the shipped RabbitMQ server.
bool needUpgradeRabbitMQ();

// Brings RabbitMQ, and Erlang with it when Erlang is older too, to the shipped
// versions; nothing runs when the installed RabbitMQ is current, whatever
// the Erlang. Nothing is configured: the broker keeps its files, users and
// virtual host. True when upgrade commands ran and all succeeded, false when
// none was needed; the first failing program's error otherwise (its output
// logged at error level), and what ran before it stays done.
Result<bool> UpgradeRabbitMQ();

// Removes RabbitMQ and Erlang (and on the Red Hat family their configuration
// and data directories, on the others socat). Every step runs whatever the
// earlier ones gave; a failing one logs its output and its error at warning
// level. True only when every step succeeded.
bool RabbitMQRemove();

}  // namespace zelk::install
