// The JSON string writer: any bytes, written as a JSON string, read back as
// themselves, with every byte that is not UTF-8 as U+FFFD.
#include "fuzz_support.h"
#include "ops/json.h"
#include "ops/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk;
    const std::string_view text = fuzz::Text(data, size);
    std::string want;
    for (std::size_t pos = 0; pos < text.size();) {
        const ops::Rune r = ops::DecodeRune(text, pos);
        want += r.value == ops::kReplacementChar && r.size == 1 ? std::string_view("\xef\xbf\xbd")
                                                                : text.substr(pos, r.size);
        pos += r.size;
    }
    std::string quoted;
    ops::AppendJsonString(quoted, text);
    for (char c : quoted) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != '<' && c != '>' && c != '&');
    const Result<nlohmann::json> parsed = ops::ParseJson(quoted);
    FUZZ_CHECK(parsed);
    FUZZ_CHECK(parsed->is_string());
    FUZZ_CHECK(parsed->get_ref<const std::string&>() == want);
    return 0;
}
