// The JSON reader and writer (product info, broker settings, version
// manifests): what reads back writes out stably, agrees with the library's
// own parser wherever ours adds nothing of its own, and decodes as broker
// settings without harm.
#include <nlohmann/json.hpp>

#include "driver/json_file.h"
#include "driver/rabbitmq_config.h"
#include "fuzz_support.h"
#include "ops/json.h"
#include "ops/utf8.h"

namespace {

using nlohmann::json;

// Equal documents, numbers compared as the doubles the writer makes of them.
bool SameDocument(const json& a, const json& b) {
    if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!SameDocument(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a.items()) {
            if (!b.contains(key) || !SameDocument(value, b.at(key))) return false;
        }
        return true;
    }
    return a == b;
}

// Text that our reader handles like the library: valid UTF-8, no NUL, no
// surrogate escapes.
bool PlainText(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const zelk::ops::Rune r = zelk::ops::DecodeRune(text, pos);
        if ((r.value == zelk::ops::kReplacementChar && r.size == 1) || r.value == 0) return false;
        pos += r.size;
    }
    for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 1)) {
        if (at + 2 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk;
    const std::string_view text = fuzz::Text(data, size);
    std::vector<std::string> keys;
    ops::ParsedJson parsed = ops::ParseJson(text, [&](const std::string& key, const json&) { keys.push_back(key); });
    if (parsed.error) {
        FUZZ_CHECK(parsed.value.is_null());
    } else {
        const std::string written = ops::EncodeJson(parsed.value, 4);
        ops::ParsedJson again = ops::ParseJson(written);
        FUZZ_CHECK(!again.error);
        FUZZ_CHECK(SameDocument(again.value, parsed.value));
        const std::string rewritten = ops::EncodeJson(again.value, 2);
        ops::ParsedJson third = ops::ParseJson(rewritten);
        FUZZ_CHECK(!third.error);
        FUZZ_CHECK(ops::EncodeJson(third.value, 2) == rewritten);
        if (parsed.value.is_object()) {
            for (const auto& key : keys) FUZZ_CHECK(parsed.value.contains(key));
            driver::JSONObject values;
            for (const auto& [key, value] : parsed.value.items()) values[key] = value;
            driver::decodeRabbitmqSettings(values);
        }
    }
    if (PlainText(text) && parsed.error.text().find("nesting deeper") == std::string::npos) {
        const bool accepted = json::accept(text);
        FUZZ_CHECK(accepted == !parsed.error);
        if (accepted) FUZZ_CHECK(json::parse(text) == parsed.value);
    }
    return 0;
}
