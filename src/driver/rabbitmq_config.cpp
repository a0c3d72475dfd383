#include "driver/rabbitmq_config.h"

#include <fmt/format.h>

namespace zelk::driver {

RabbitmqResult decodeRabbitmqSettings(const JSONObject& values) {
    RabbitmqResult result;
    model::Rabbitmq& r = result.rabbitmq;
    for (auto [key, field] : {std::pair{"username", &r.Username}, {"password", &r.Password}, {"vhost", &r.VHost}}) {
        auto it = values.find(key);
        if (it == values.end()) {
            result.error = Error(fmt::format("\"{}\" is missing", key));
        } else if (!it->second.is_string()) {
            result.error = Error(fmt::format("\"{}\" is not a string but {}", key, it->second.type_name()));
        } else {
            *field = it->second.get<std::string>();
            continue;
        }
        result.rabbitmq = {};
        return result;
    }
    r.Cluster = "zelk";
    return result;
}

}  // namespace zelk::driver
