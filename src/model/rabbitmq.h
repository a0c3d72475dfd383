#pragma once

#include <string>

namespace zelk::model {

// The message broker's settings: the account the services use and where.
struct Rabbitmq {
    std::string Username;
    std::string Password;
    std::string VHost;
    std::string Cluster;

    bool operator==(const Rabbitmq&) const = default;
};

}  // namespace zelk::model
