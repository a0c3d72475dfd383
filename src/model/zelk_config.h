#pragma once

#include <string>

#include "model/rabbitmq.h"
#include "model/zelk.h"

namespace zelk::model {

// The document of zelk.yaml and of installed.yaml, which share one layout.
struct ZELKConfig {
    std::string UID;           // "uid": the device identifier, in installed.yaml only
    model::Rabbitmq RabbitMQ;  // "rabbitmq"
    model::ZELK ZELK;          // "zelk"
    bool Ping = false;         // "telemetry": the consent, in installed.yaml only

    bool operator==(const ZELKConfig&) const = default;
};

}  // namespace zelk::model
