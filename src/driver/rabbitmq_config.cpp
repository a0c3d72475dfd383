#include "driver/rabbitmq_config.h"

#include <fmt/format.h>

#include "driver/exit_on_error.h"
#include "ops/files.h"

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

model::Rabbitmq rabbitMQConfig(const std::string& home) {
    const std::string path = ops::JoinPath(home, "etc/rabbitmq.json");
    const std::string message = "unable to read: " + path;
    JSONFileResult file = readJSONFile(path);
    exitOnError(file.error, message);
    RabbitmqResult settings = decodeRabbitmqSettings(file.values);
    exitOnError(settings.error, message);
    return std::move(settings.rabbitmq);
}

}  // namespace zelk::driver
