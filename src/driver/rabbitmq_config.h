#pragma once

#include <string>

#include "driver/json_file.h"
#include "model/rabbitmq.h"
#include "model/result.h"

namespace zelk::driver {

// The broker settings of an installation's rabbitmq.json: "username",
// "password" and "vhost", each a JSON string, taken as they stand; other keys
// are ignored and the cluster is always "zelk". A missing key or a value
// that is not a string fails, because an upgrade cannot go on without them.
Result<model::Rabbitmq> DecodeRabbitmqSettings(const JSONObject& values);

// The broker settings of the installation in home, from its
// etc/rabbitmq.json. A file that cannot be read or is larger than 1 MiB,
// is not JSON, or lacks one of "username", "password" and "vhost" as a
// string ends the run with status 1 ("unable to read: <path>", then the
// reason).
model::Rabbitmq rabbitMQConfig(const std::string& home);

}  // namespace zelk::driver
