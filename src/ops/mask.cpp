#include "ops/mask.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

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

}  // namespace

std::string Masked(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    std::vector<std::string> forms = {std::string(secret), JsonEscaped(secret), SingleQuoted(secret),
                                      BackslashQuoted(secret)};
    std::stable_sort(forms.begin(), forms.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    // One pass from the left, the longest form at each place: a mask is
    // never searched again, whatever the secret's characters.
    std::string masked;
    masked.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto form = std::find_if(forms.begin(), forms.end(), [&](const std::string& f) {
            return !f.empty() && std::string_view(text).substr(at).starts_with(f);
        });
        if (form == forms.end()) {
            masked += text[at++];
        } else {
            masked += kMask;
            at += form->size();
        }
    }
    return masked;
}

}  // namespace zelk::ops
