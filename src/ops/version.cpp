#include "ops/version.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "ops/ascii.h"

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

bool IsPlainVersion(std::string_view version) {
    bool after_digit = false;
    for (char c : version) {
        if (IsAsciiDigit(c)) {
            after_digit = true;
        } else if ((c == '.' || c == '-') && after_digit) {
            after_digit = false;
        } else {
            return false;
        }
    }
    return after_digit;
}

const std::regex& versionPattern() {
    // ECMAScript matching is leftmost-first, like the pattern's other users
    // expect; "\d" is ASCII digits only.
    static const std::regex pattern(R"((?:(\d+)\.)?(?:(\d+)\.)?(?:(\d+)\.\d+))", std::regex::ECMAScript);
    return pattern;
}

std::optional<std::string> FirstVersion(std::string_view text) {
    // The pattern's match, found without std::regex, whose matcher recurses
    // once per character and overflows the stack on a long run of digits.
    // Its numbers are whole runs of digits (each but the last is followed by
    // "."), so the leftmost match starts where a run of digits does and is
    // the longest chain of up to four numbers there, if that has two.
    auto is_digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!is_digit(pos)) {
            ++pos;
            continue;
        }
        std::size_t end = pos;
        int numbers = 0;
        while (true) {
            while (is_digit(end)) ++end;
            ++numbers;
            if (numbers == 4 || end >= text.size() || text[end] != '.' || !is_digit(end + 1)) break;
            ++end;
        }
        if (numbers >= 2) return std::string(text.substr(pos, end - pos));
        pos = end;
    }
    return std::nullopt;
}

}  // namespace zelk::ops
