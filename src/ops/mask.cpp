#include "ops/mask.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "ops/ascii.h"

namespace zelk::ops {

namespace {

std::string JsonEscaped(std::string_view secret) {
    // Bytes that are not UTF-8 would make dump throw; a program that shows
    // them at all shows U+FFFD.
    const std::string quoted =
        nlohmann::json(std::string(secret)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

std::string SingleQuoted(std::string_view secret) {
    std::string inside;
    for (char c : secret) {
        if (c == '\'') {
            inside += "'\\''";
        } else {
            inside += c;
        }
    }
    return inside;
}

// bash's printf %q of a word without control characters (those it writes
// as $'...'): a backslash before each character special to the shell, "#"
// only at the start of the word, "~" at the start or after ":" or "=".
std::string BackslashQuoted(std::string_view secret) {
    constexpr std::string_view kSpecial = " !\"$&'()*,;<>?[\\]^`{|}";
    std::string quoted;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        const char c = secret[i];
        const bool at_start = i == 0;
        const bool after_separator = !at_start && (secret[i - 1] == ':' || secret[i - 1] == '=');
        if (kSpecial.find(c) != std::string_view::npos || (c == '#' && at_start) ||
            (c == '~' && (at_start || after_separator))) {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted;
}

// JSON may also escape "/" (as PHP does): "\/" reads as "/".
std::string JsonEscapedSlashes(std::string_view secret) {
    std::string escaped;
    for (char c : JsonEscaped(secret)) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

int HexValue(char c) {
    if (IsAsciiDigit(c)) return c - '0';
    const char lower = ToLowerAscii(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Whether "%", high and low stand for the byte c.
bool PercentEncodes(char high, char low, char c) {
    const int h = HexValue(high);
    const int l = HexValue(low);
    return h >= 0 && l >= 0 && static_cast<unsigned char>(c) == h * 16 + l;
}

// The length of the longest start of text that reads as secret in a URL:
// each byte as it is or as "%" and two hex digits of either case (printers
// differ in which bytes they encode, and some encode more than they must),
// a blank also as "+". Nothing when no start reads so.
std::optional<std::size_t> UrlEncodedLength(std::string_view text, std::string_view secret) {
    std::vector<std::size_t> ends = {0};  // where the secret's bytes so far may end
    for (const char c : secret) {
        std::vector<std::size_t> next;
        for (const std::size_t end : ends) {
            const std::string_view rest = text.substr(end);
            if (!rest.empty() && (rest[0] == c || (c == ' ' && rest[0] == '+'))) next.push_back(end + 1);
            if (rest.size() >= 3 && rest[0] == '%' && PercentEncodes(rest[1], rest[2], c)) next.push_back(end + 3);
        }
        if (next.empty()) return std::nullopt;
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        ends = std::move(next);
    }
    return ends.back();
}

// Whether the URL reading can start at c, before the search for one.
bool MayStartUrlForm(char c, std::string_view secret) {
    return c == secret.front() || c == '%' || (c == '+' && secret.front() == ' ');
}

}  // namespace

std::string Masked(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    // The secret as it is is its URL form with nothing encoded.
    const std::string forms[] = {JsonEscaped(secret), JsonEscapedSlashes(secret), SingleQuoted(secret),
                                 BackslashQuoted(secret)};
    // One pass from the left, the longest form at each place: a mask is
    // never searched again, whatever the secret's characters.
    std::string masked;
    masked.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view rest = std::string_view(text).substr(at);
        std::size_t longest = 0;
        if (MayStartUrlForm(rest.front(), secret)) longest = UrlEncodedLength(rest, secret).value_or(0);
        for (const std::string& form : forms) {
            if (form.size() > longest && rest.starts_with(form)) longest = form.size();
        }
        if (longest == 0) {
            masked += text[at++];
        } else {
            masked += kMask;
            at += longest;
        }
    }
    return masked;
}

}  // namespace zelk::ops
