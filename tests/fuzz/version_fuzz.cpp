// CompareVer against a comparison through wide integers, and FirstVersion
// against the version pattern itself (on texts short enough for
// std::regex). The input is two texts cut at the first NUL byte.
#include <optional>
#include <regex>

#include "fuzz_support.h"
#include "ops/version.h"

namespace {

// A part's number: an optional sign and digits, else 0; kept to the 64-bit
// range.
__int128 Part(std::string_view part) {
    bool negative = false;
    if (!part.empty() && (part[0] == '+' || part[0] == '-')) {
        negative = part[0] == '-';
        part.remove_prefix(1);
    }
    __int128 value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return 0;
        value = std::min<__int128>(value * 10 + (c - '0'), static_cast<__int128>(1) << 70);
    }
    value = negative ? -value : value;
    return std::clamp<__int128>(value, INT64_MIN, INT64_MAX);
}

int Compare(const std::string& a, const std::string& b) {
    const std::vector<std::string> pa = zelk::fuzz::Split(a, '.'), pb = zelk::fuzz::Split(b, '.');
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const __int128 x = i < pa.size() ? Part(pa[i]) : 0, y = i < pb.size() ? Part(pb[i]) : 0;
        if (x != y) return x > y ? -1 : 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk;
    const std::string_view input = fuzz::Text(data, size);
    const std::size_t cut = input.find('\0');
    const std::string a(input.substr(0, cut));
    const std::string b(cut == std::string_view::npos ? "" : input.substr(cut + 1));
    FUZZ_CHECK(ops::CompareVer(a, b) == Compare(a, b));
    FUZZ_CHECK(ops::CompareVer(b, a) == -ops::CompareVer(a, b));

    const std::string text(input);
    const std::optional<std::string> found = ops::FirstVersion(text);
    if (text.size() <= 256) {
        std::smatch match;
        std::optional<std::string> want;
        if (std::regex_search(text, match, ops::versionPattern())) want = match.str(0);
        FUZZ_CHECK(found == want);
    } else if (found) {
        FUZZ_CHECK(text.find(*found) != std::string::npos);
    }
    return 0;
}
