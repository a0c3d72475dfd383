// CompareVer against a comparison through wide integers, and FirstVersion
// against the version pattern itself (on texts short enough for
// std::regex). The input is two texts cut at the first NUL byte.
#include <cstdint>
#include <optional>
#include <regex>

#include "fuzz_support.h"
#include "ops/version.h"

namespace {

// A part's number: an optional sign and digits, else 0; kept to the 64-bit
// range.
std::int64_t Part(std::string_view part) {
    bool negative = false;
    if (!part.empty() && (part[0] == '+' || part[0] == '-')) {
        negative = part[0] == '-';
        part.remove_prefix(1);
    }
    // The magnitude, held at one past INT64_MAX once it gets there.
    constexpr std::uint64_t kPastMax = std::uint64_t{1} << 63;
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return 0;
        const unsigned digit = c - '0';
        value = value > (kPastMax - digit) / 10 ? kPastMax : value * 10 + digit;
    }
    if (negative) return value == kPastMax ? INT64_MIN : -static_cast<std::int64_t>(value);
    return value == kPastMax ? INT64_MAX : static_cast<std::int64_t>(value);
}

int Compare(const std::string& a, const std::string& b) {
    const std::vector<std::string> pa = zelk::fuzz::Split(a, '.'), pb = zelk::fuzz::Split(b, '.');
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const std::int64_t x = i < pa.size() ? Part(pa[i]) : 0, y = i < pb.size() ? Part(pb[i]) : 0;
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
