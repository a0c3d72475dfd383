/*
 * Turns an installation's etc/rabbitmq.json into broker settings: the file is read below home
 * under a size cap and decoded into a key map, then the three credential fields are checked and
 * copied. Any failure ends the run through exitOnError with the file's path.
 */
#include "driver/rabbitmq_config.h"

#include <fmt/format.h>

#include <cstddef>

#include "driver/exit_on_error.h"
#include "ops/file_below.h"

namespace zelk::driver {

namespace {

// The most of the broker settings file that is read: a configuration the
// launcher writes, in the installation the product user owns.
constexpr std::size_t kBrokerSettingsMaxBytes = std::size_t{1024} * 1024;

}  // namespace

Result<model::Rabbitmq> DecodeRabbitmqSettings(const JSONObject& values) {
    model::Rabbitmq r;
    // Each pair binds a key to the field it fills; the loop stops at the first key that is missing
    // or not a string.
    for (auto [key, field] : {std::pair{"username", &r.Username}, {"password", &r.Password}, {"vhost", &r.VHost}}) {
        auto it = values.find(key);
        if (it == values.end()) return Error(fmt::format("\"{}\" is missing", key));
        if (!it->second.is_string()) {
            return Error(fmt::format("\"{}\" is not a string but {}", key, it->second.type_name()));
        }
        *field = it->second.get<std::string>();
    }
    r.Cluster = "zelk";
    return r;
}

model::Rabbitmq rabbitMQConfig(const std::string& home) {
    const ops::FileBelow settings_file{home, "etc/rabbitmq.json"};
    const std::string message = "unable to read: " + settings_file.path();
    Result<JSONObject> file = readJSONFile(settings_file, kBrokerSettingsMaxBytes);
    exitOnError(file.error(), message);
    Result<model::Rabbitmq> settings = DecodeRabbitmqSettings(*file);
    exitOnError(settings.error(), message);
    return std::move(*settings);
}

}  // namespace zelk::driver
