#include "ops/version.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace zelk::ops {

namespace {

std::vector<std::string_view> SplitDots(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

// An optional sign and at least one digit, nothing else; anything else is 0.
// Out-of-range numbers stop at the nearest end of the 64-bit range.
std::int64_t PartNumber(std::string_view part) {
    bool negative = false;
    if (!part.empty() && (part[0] == '+' || part[0] == '-')) {
        negative = part[0] == '-';
        part.remove_prefix(1);
    }
    if (part.empty()) return 0;
    // Accumulate on the negative side, which holds one more value.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool clamped = false;
    for (char c : part) {
        if (c < '0' || c > '9') return 0;
        const int digit = c - '0';
        if (clamped) continue;
        if (value < (kMin + digit) / 10) {
            clamped = true;
            value = kMin;
        } else {
            value = value * 10 - digit;
        }
    }
    if (negative) return value;
    return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

}  // namespace

int CompareVer(std::string_view a, std::string_view b) {
    const auto pa = SplitDots(a);
    const auto pb = SplitDots(b);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const std::int64_t na = i < pa.size() ? PartNumber(pa[i]) : 0;
        const std::int64_t nb = i < pb.size() ? PartNumber(pb[i]) : 0;
        if (na > nb) return -1;
        if (na < nb) return 1;
    }
    return 0;
}

const std::regex& versionPattern() {
    // ECMAScript matching is leftmost-first, like the pattern's other users
    // expect; "\d" is ASCII digits only.
    static const std::regex pattern(R"((?:(\d+)\.)?(?:(\d+)\.)?(?:(\d+)\.\d+))", std::regex::ECMAScript);
    return pattern;
}

std::optional<std::string> FirstVersion(std::string_view text) {
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(text.begin(), text.end(), match, versionPattern())) return std::nullopt;
    return match.str(0);
}

}  // namespace zelk::ops
