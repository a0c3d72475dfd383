// The JSON reader and writer (product info, broker settings, version
// manifests): what reads back writes out stably, and agrees with the
// library's own parser wherever ours adds nothing of its own.
#include <nlohmann/json.hpp>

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
    const Result<json> parsed = ops::ParseJson(text, [&](const std::string& key, const json&) { keys.push_back(key); });
    if (parsed) {
        const std::string written = ops::EncodeJson(*parsed, 4);
        const Result<json> again = ops::ParseJson(written);
        FUZZ_CHECK(again);
        FUZZ_CHECK(SameDocument(*again, *parsed));
        const std::string rewritten = ops::EncodeJson(*again, 2);
        const Result<json> third = ops::ParseJson(rewritten);
        FUZZ_CHECK(third);
        FUZZ_CHECK(ops::EncodeJson(*third, 2) == rewritten);
        if (parsed->is_object()) {
            for (const auto& key : keys) FUZZ_CHECK(parsed->contains(key));
        }
    }
    if (PlainText(text) && parsed.error().text().find("nesting deeper") == std::string::npos) {
        const bool accepted = json::accept(text);
        FUZZ_CHECK(accepted == parsed.ok());
        if (accepted) FUZZ_CHECK(json::parse(text) == *parsed);
    }
    return 0;
}
