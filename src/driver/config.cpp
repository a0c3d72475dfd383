/*
 * Decodes and encodes the zelk.yaml record with yaml-cpp. LoadYaml turns text into a node tree,
 * converting parse exceptions into errors. DecodeMapping checks a mapping's keys with CheckKeys,
 * then hands each known key's value to a Field lambda. That lambda fills one record member through
 * DecodeText, DecodeList, DecodeBool or a nested mapping. The first failure stops the walk.
 * CheckZELKConfigKeys runs only the key checks, and EncodeZELKConfig writes the record back in
 * field order.
 */
#include "driver/config.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string_view>
#include <utility>

#include "ops/quote.h"

namespace zelk::driver {

namespace {

constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kPlainTag = "?";  // an untagged, unquoted scalar
constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

// The booleans of YAML 1.1, each in lower case, capitalised and in capitals.
constexpr std::array<std::string_view, 11> kTrueWords = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                                         "True", "TRUE", "on",  "On",  "ON"};
constexpr std::array<std::string_view, 11> kFalseWords = {"n",     "N",     "no",  "No",  "NO", "false",
                                                          "False", "FALSE", "off", "Off", "OFF"};

// "<<" as a plain or merge-tagged key: YAML 1.1 would copy the keys of the
// mapping it names into this one, which the decoder does not do, so the
// document is refused rather than read without them.
bool IsMergeKey(const YAML::Node& key) {
    return key.IsScalar() && key.Scalar() == "<<" && (key.Tag() == kPlainTag || key.Tag() == kMergeTag);
}

// A value written as nothing, ~ or null, or tagged !!null, counts as absent, so "log:" with no
// value clears the text rather than failing.
bool IsNullValue(const YAML::Node& node) { return node.IsNull() || (node.IsScalar() && node.Tag() == kNullTag); }

std::string_view KindOf(const YAML::Node& node) {
    if (node.IsMap()) return "a mapping";
    if (node.IsSequence()) return "a list";
    return "text";
}

Error Fail(const YAML::Node& node, std::string_view problem) {
    if (node.Mark().is_null()) return Error(fmt::format("yaml: {}", problem));
    return Error(fmt::format("yaml: line {}: {}", node.Mark().line + 1, problem));
}

// The scalar is kept as written, so "home: 0x1F" gives "0x1F", never 31; a null clears out,
// replacing any earlier value.
Error DecodeText(const YAML::Node& node, std::string_view key, std::string& out) {
    if (IsNullValue(node)) {
        out.clear();
        return {};
    }
    if (!node.IsScalar()) return Fail(node, fmt::format("\"{}\" must be text, not {}", key, KindOf(node)));
    out = node.Scalar();
    return {};
}

// A null list leaves out empty. Each item goes through DecodeText, so a null item adds an empty
// string, and a nested list fails as "zelk.tools item".
Error DecodeList(const YAML::Node& node, std::string_view key, std::vector<std::string>& out) {
    out.clear();
    if (IsNullValue(node)) return {};
    if (!node.IsSequence()) return Fail(node, fmt::format("\"{}\" must be a list, not {}", key, KindOf(node)));
    for (const auto& item : node) {
        std::string text;
        if (Error err = DecodeText(item, fmt::format("{} item", key), text); err.failed()) return err;
        out.push_back(std::move(text));
    }
    return {};
}

Error DecodeBool(const YAML::Node& node, std::string_view key, bool& out) {
    if (IsNullValue(node)) {
        out = false;
        return {};
    }
    // A quoted or otherwise tagged scalar is text, whatever it spells.
    if (node.IsScalar() && (node.Tag() == kPlainTag || node.Tag() == kBoolTag)) {
        const std::string& word = node.Scalar();
        // Matching is exact among the 22 listed spellings, so "1", "0" and "tRUE" fall through to
        // the failure.
        if (std::find(kTrueWords.begin(), kTrueWords.end(), word) != kTrueWords.end()) {
            out = true;
            return {};
        }
        if (std::find(kFalseWords.begin(), kFalseWords.end(), word) != kFalseWords.end()) {
            out = false;
            return {};
        }
    }
    // A scalar is shown quoted, and a mapping or list by its kind; a quoted "yes" also arrives
    // here and is refused.
    std::string shown = node.IsScalar() ? ops::Quote(node.Scalar()) : std::string(KindOf(node));
    return Fail(node,
                fmt::format("\"{}\" must be a boolean (true or false, yes or no, on or off), not {}", key, shown));
}

using Field = std::pair<std::string_view, std::function<Error(const YAML::Node&)>>;

// The keys of a mapping that no reader may pass over: a merge key, and a
// key given twice, of which the parser keeps both, and taking either one
// silently (or a second section key by key) would act on values the
// administrator did not mean.
Error CheckKeys(const YAML::Node& node, std::string_view key) {
    // A non-mapping has no keys to check; DecodeMapping reports the wrong shape itself.
    if (!node.IsMap()) return {};
    std::map<std::string, YAML::Mark> first_seen;
    for (const auto& pair : node) {
        // The merge test comes before the duplicate test, so a repeated "<<" is reported as a
        // merge key; non-scalar keys are neither checked nor decoded.
        if (IsMergeKey(pair.first)) return Fail(pair.first, "merge keys (\"<<\") are not supported");
        if (!pair.first.IsScalar()) continue;
        const auto [first, fresh] = first_seen.emplace(pair.first.Scalar(), pair.first.Mark());
        if (!fresh) {
            const std::string dotted =
                key.empty() ? pair.first.Scalar() : fmt::format("{}.{}", key, pair.first.Scalar());
            return Fail(pair.first,
                        fmt::format("duplicate key {} (first on line {})", ops::Quote(dotted), first->second.line + 1));
        }
    }
    return {};
}

// Decodes the keys of a mapping that the record knows, in document order,
// once its keys are checked.
Error DecodeMapping(const YAML::Node& node, std::string_view key, const std::vector<Field>& fields) {
    // A null section, such as "rabbitmq:" with nothing after it, leaves the record's defaults.
    if (IsNullValue(node)) return {};
    if (!node.IsMap()) {
        if (key.empty()) return Fail(node, fmt::format("the document must be a mapping, not {}", KindOf(node)));
        return Fail(node, fmt::format("\"{}\" must be a mapping, not {}", key, KindOf(node)));
    }
    if (Error err = CheckKeys(node, key); err.failed()) return err;
    // All keys are checked before any value is decoded, so a duplicate fails before decoding
    // starts; each known key is then decoded once, and unknown keys match no field.
    for (const auto& pair : node) {
        if (!pair.first.IsScalar()) continue;
        for (const auto& [name, decode] : fields) {
            if (pair.first.Scalar() != name) continue;
            if (Error err = decode(pair.second); err.failed()) return err;
        }
    }
    return {};
}

Result<YAML::Node> LoadYaml(const std::string& text) {
    try {
        // yaml-cpp throws on malformed text; the exception becomes an Error with a 1-based line
        // and column, or just its message when it carries no position.
        return YAML::Load(text);
    } catch (const YAML::Exception& e) {
        if (e.mark.is_null()) return Error(fmt::format("yaml: {}", e.msg));
        return Error(fmt::format("yaml: line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg));
    }
}

Error DecodeRabbitmq(const YAML::Node& node, model::Rabbitmq& out) {
    return DecodeMapping(
        node, "rabbitmq",
        {
            {"username", [&](const YAML::Node& n) { return DecodeText(n, "rabbitmq.username", out.Username); }},
            {"password", [&](const YAML::Node& n) { return DecodeText(n, "rabbitmq.password", out.Password); }},
            {"vhost", [&](const YAML::Node& n) { return DecodeText(n, "rabbitmq.vhost", out.VHost); }},
            {"cluster", [&](const YAML::Node& n) { return DecodeText(n, "rabbitmq.cluster", out.Cluster); }},
        });
}

Error DecodeZELK(const YAML::Node& node, model::ZELK& out) {
    return DecodeMapping(
        node, "zelk",
        {
            {"home", [&](const YAML::Node& n) { return DecodeText(n, "zelk.home", out.Home); }},
            {"data", [&](const YAML::Node& n) { return DecodeText(n, "zelk.data", out.Data); }},
            {"log", [&](const YAML::Node& n) { return DecodeText(n, "zelk.log", out.Log); }},
            {"owner", [&](const YAML::Node& n) { return DecodeText(n, "zelk.owner", out.Owner); }},
            {"username", [&](const YAML::Node& n) { return DecodeText(n, "zelk.username", out.Username); }},
            {"password", [&](const YAML::Node& n) { return DecodeText(n, "zelk.password", out.Password); }},
            {"launcher_services",
             [&](const YAML::Node& n) { return DecodeList(n, "zelk.launcher_services", out.LauncherServices); }},
            {"tools", [&](const YAML::Node& n) { return DecodeList(n, "zelk.tools", out.Tools); }},
        });
}

}  // namespace

// The record starts from its defaults, and each key present overwrites its member; on failure only
// the error is returned, never a partly filled record.
Result<model::ZELKConfig> DecodeZELKConfig(const std::string& text) {
    Result<YAML::Node> loaded = LoadYaml(text);
    if (!loaded) return loaded.error();
    const YAML::Node& document = *loaded;
    model::ZELKConfig config;
    Error error =
        DecodeMapping(document, "",
                      {
                          {"uid", [&](const YAML::Node& n) { return DecodeText(n, "uid", config.UID); }},
                          {"rabbitmq", [&](const YAML::Node& n) { return DecodeRabbitmq(n, config.RabbitMQ); }},
                          {"zelk", [&](const YAML::Node& n) { return DecodeZELK(n, config.ZELK); }},
                          {"telemetry", [&](const YAML::Node& n) { return DecodeBool(n, "telemetry", config.Ping); }},
                      });
    if (error.failed()) return error;
    return config;
}

Error CheckZELKConfigKeys(const std::string& text) {
    Result<YAML::Node> loaded = LoadYaml(text);
    // A document that does not load is left for DecodeZELKConfig to report, so it is no failure
    // here.
    if (!loaded) return Error();
    const YAML::Node& document = *loaded;
    if (Error err = CheckKeys(document, ""); err.failed()) return err;
    // A document that is not a mapping passes CheckKeys and has no sections, so it gives no
    // failure.
    if (!document.IsMap()) return Error();
    for (const auto& pair : document) {
        if (!pair.first.IsScalar()) continue;
        const std::string& section = pair.first.Scalar();
        // A section given twice was already refused by the top-level check above.
        if (section != "zelk" && section != "rabbitmq") continue;
        if (Error err = CheckKeys(pair.second, section); err.failed()) return err;
    }
    return Error();
}

Result<std::string> EncodeZELKConfig(const model::ZELKConfig& config) {
    YAML::Emitter out;
    out.SetIndent(2);
    // An empty list stays on its key's line.
    auto list = [&out](const std::vector<std::string>& items) -> YAML::Emitter& {
        // Flow style applies to the list written next, giving "tools: []" on the key's line; a
        // non-empty list stays in block style, one item per line.
        if (items.empty()) out << YAML::Flow;
        return out << items;
    };
    out << YAML::BeginMap;
    out << YAML::Key << "uid" << YAML::Value << config.UID;
    out << YAML::Key << "rabbitmq" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "username" << YAML::Value << config.RabbitMQ.Username;
    out << YAML::Key << "password" << YAML::Value << config.RabbitMQ.Password;
    out << YAML::Key << "vhost" << YAML::Value << config.RabbitMQ.VHost;
    out << YAML::Key << "cluster" << YAML::Value << config.RabbitMQ.Cluster;
    out << YAML::EndMap;
    out << YAML::Key << "zelk" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "home" << YAML::Value << config.ZELK.Home;
    out << YAML::Key << "data" << YAML::Value << config.ZELK.Data;
    out << YAML::Key << "log" << YAML::Value << config.ZELK.Log;
    out << YAML::Key << "owner" << YAML::Value << config.ZELK.Owner;
    out << YAML::Key << "username" << YAML::Value << config.ZELK.Username;
    out << YAML::Key << "password" << YAML::Value << config.ZELK.Password;
    out << YAML::Key << "launcher_services" << YAML::Value;
    list(config.ZELK.LauncherServices);
    out << YAML::Key << "tools" << YAML::Value;
    list(config.ZELK.Tools);
    out << YAML::EndMap;
    // The flag is written as a YAML boolean that DecodeBool reads back.
    out << YAML::Key << "telemetry" << YAML::Value << config.Ping;
    out << YAML::EndMap;
    // A failed emitter state is returned as an error; otherwise the text gets a final newline.
    if (!out.good()) return Error("yaml: " + out.GetLastError());
    return std::string(out.c_str()) + "\n";
}

}  // namespace zelk::driver
