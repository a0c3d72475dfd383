// The zelk.yaml and installed.yaml decoder: a decoded document written back
// as YAML decodes to itself.
#include <yaml-cpp/yaml.h>

#include <algorithm>

#include "driver/config.h"
#include "fuzz_support.h"

namespace {

// Only printable ASCII, 0x20 to 0x7E; a decoded document with any other text is not written back,
// so the round trip only covers texts that need no escapes.
bool PlainAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Writes the value double-quoted, so texts such as "true", "123" or an empty string come back as
// strings and not as other scalars.
void Emit(YAML::Emitter& out, const char* key, const std::string& value) {
    out << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << value;
}

// A block sequence of double-quoted items, used for the two lists.
void Emit(YAML::Emitter& out, const char* key, const std::vector<std::string>& values) {
    out << YAML::Key << key << YAML::Value << YAML::BeginSeq;
    for (const auto& value : values) out << YAML::DoubleQuoted << value;
    out << YAML::EndSeq;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk;
    const std::string text(fuzz::Text(data, size));
    // Input the decoder refuses is not a failure; only decoded documents are written back.
    const Result<model::ZELKConfig> result = driver::DecodeZELKConfig(text);
    if (!result) return 0;
    const model::ZELKConfig& c = *result;
    const model::ZELK& z = c.ZELK;
    const model::Rabbitmq& r = c.RabbitMQ;
    // Every text field of the record, with each item of both lists, must pass PlainAscii before
    // anything is written.
    std::vector<std::string> texts = {c.UID,  r.Username, r.Password, r.VHost,    r.Cluster, z.Home,
                                      z.Data, z.Log,      z.Owner,    z.Username, z.Password};
    texts.insert(texts.end(), z.LauncherServices.begin(), z.LauncherServices.end());
    texts.insert(texts.end(), z.Tools.begin(), z.Tools.end());
    if (!std::all_of(texts.begin(), texts.end(), PlainAscii)) return 0;

    YAML::Emitter out;
    out << YAML::BeginMap;
    Emit(out, "uid", c.UID);
    // The Ping field goes under the key "telemetry", as a plain true or false scalar rather than a
    // quoted text.
    out << YAML::Key << "telemetry" << YAML::Value << (c.Ping ? "true" : "false");
    out << YAML::Key << "rabbitmq" << YAML::Value << YAML::BeginMap;
    Emit(out, "username", r.Username);
    Emit(out, "password", r.Password);
    Emit(out, "vhost", r.VHost);
    Emit(out, "cluster", r.Cluster);
    out << YAML::EndMap << YAML::Key << "zelk" << YAML::Value << YAML::BeginMap;
    Emit(out, "home", z.Home);
    Emit(out, "data", z.Data);
    Emit(out, "log", z.Log);
    Emit(out, "owner", z.Owner);
    Emit(out, "username", z.Username);
    Emit(out, "password", z.Password);
    Emit(out, "launcher_services", z.LauncherServices);
    Emit(out, "tools", z.Tools);
    out << YAML::EndMap << YAML::EndMap;
    // The emitter must have taken every key, value, map and sequence without error before its text
    // is decoded.
    FUZZ_CHECK(out.good());
    const Result<model::ZELKConfig> again = driver::DecodeZELKConfig(out.c_str());
    FUZZ_CHECK(again);
    // Decoding the written text must give a record equal to the first, every field included.
    FUZZ_CHECK(*again == c);
    return 0;
}
