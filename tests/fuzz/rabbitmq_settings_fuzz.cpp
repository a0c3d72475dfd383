// The broker settings file (etc/rabbitmq.json of an installation): read as
// an object file and decoded, against the JSON reader's own view of it.
// Settings decode exactly when "username", "password" and "vhost" are all
// strings, and then hold them as written.
#include <nlohmann/json.hpp>

#include "driver/json_file.h"
#include "driver/rabbitmq_config.h"
#include "fuzz_support.h"
#include "ops/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk;
    const std::string_view text = fuzz::Text(data, size);
    const Result<nlohmann::json> parsed = ops::ParseJson(text);
    fuzz::MemoryFile file(text);
    const Result<driver::JSONObject> values = driver::readJSONFile(file.path());
    FUZZ_CHECK(values.ok() == (parsed && (parsed->is_object() || parsed->is_null())));
    if (!values) return 0;
    FUZZ_CHECK(values->size() == parsed->size());
    for (const auto& [key, value] : *values) FUZZ_CHECK(parsed->contains(key) && parsed->at(key) == value);

    const Result<model::Rabbitmq> settings = driver::DecodeRabbitmqSettings(*values);
    bool complete = true;
    for (const char* key : {"username", "password", "vhost"}) {
        complete = complete && parsed->contains(key) && parsed->at(key).is_string();
    }
    FUZZ_CHECK(settings.ok() == complete);
    if (settings) {
        FUZZ_CHECK(settings->Username == parsed->at("username").get<std::string>());
        FUZZ_CHECK(settings->Password == parsed->at("password").get<std::string>());
        FUZZ_CHECK(settings->VHost == parsed->at("vhost").get<std::string>());
        FUZZ_CHECK(settings->Cluster == "zelk");
    }
    return 0;
}
