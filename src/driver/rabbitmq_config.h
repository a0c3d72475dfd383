#pragma once

#include "driver/json_file.h"
#include "model/error.h"
#include "model/rabbitmq.h"

namespace zelk::driver {

struct RabbitmqResult {
    model::Rabbitmq rabbitmq;
    Error error;
};

// The broker settings of an installation's rabbitmq.json: "username",
// "password" and "vhost", each a JSON string, taken as they stand; other keys
// are ignored and the cluster is always "zelk". A missing key or a value
// that is not a string fails, because an upgrade cannot go on without them.
RabbitmqResult decodeRabbitmqSettings(const JSONObject& values);

}  // namespace zelk::driver
