/*
 * Fills "{{ .Name }}" templates in two passes. Parse splits the text into literal pieces and field
 * names, stopping the process on any malformed action. Template then joins the literals with each
 * field's value from the map. Pieces are views into the caller's text, so they live only for the
 * one call.
 */
#include "ops/template.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ops/ascii.h"
#include "ops/random.h"

namespace zelk::ops {

namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

// One piece of a parsed template: literal text, or a field to look up.
struct Piece {
    // A view into the template text: either the literal itself, or only the field name without the
    // dot or braces.
    std::string_view text;
    bool is_field;
};

bool IsActionSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsIdentifierStart(char c) { return IsAsciiLetter(c) || c == '_'; }

bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || IsAsciiDigit(c); }

// The field name of an action's inside (".Name" between optional blanks), or
// "" when the action is anything else.
std::string_view FieldName(std::string_view inside) {
    while (!inside.empty() && IsActionSpace(inside.front())) inside.remove_prefix(1);
    while (!inside.empty() && IsActionSpace(inside.back())) inside.remove_suffix(1);
    // After trimming, " .Name " passes and yields "Name"; ".", ".9x" and a name without its dot
    // all give "".
    if (inside.size() < 2 || inside[0] != '.' || !IsIdentifierStart(inside[1])) return {};
    inside.remove_prefix(1);
    // The rest must be letters, digits or underscores, so ".a-b" is refused.
    return std::all_of(inside.begin(), inside.end(), IsIdentifierChar) ? inside : std::string_view();
}

[[noreturn]] void ParseFault(std::string_view name, std::string_view text, std::size_t at, std::string_view what) {
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    std::fputs(fmt::format("template: {}:{}: {}\n", name, line, what).c_str(), stderr);
    std::abort();
}

std::vector<Piece> Parse(std::string_view name, std::string_view text) {
    std::vector<Piece> pieces;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find(kOpen, pos);
        if (open == std::string_view::npos) {
            pieces.push_back({text.substr(pos), false});
            break;
        }
        // An action at the very start, or right after another one, adds an empty literal that
        // contributes nothing to the output.
        pieces.push_back({text.substr(pos, open - pos), false});
        // The first "}}" after the opening braces ends the action, so actions cannot nest, and a
        // lone "}}" in literal text stays literal.
        const std::size_t close = text.find(kClose, open + kOpen.size());
        if (close == std::string_view::npos) ParseFault(name, text, open, "unclosed action");
        const std::string_view action = text.substr(open, close + kClose.size() - open);
        const std::string_view field =
            FieldName(action.substr(kOpen.size(), action.size() - kOpen.size() - kClose.size()));
        if (field.empty()) ParseFault(name, text, open, fmt::format("not a field reference: {}", action));
        pieces.push_back({field, true});
        pos = close + kClose.size();
    }
    return pieces;
}

}  // namespace

std::string Template(std::string_view text, const std::map<std::string, std::string>& data) {
    // The name shows only in the text of a parse fault.
    const std::vector<Piece> pieces = Parse(randSeq(10), text);
    std::string out;
    // Sized for the template itself; values longer than their actions make it grow further.
    out.reserve(text.size());
    for (const Piece& piece : pieces) {
        if (!piece.is_field) {
            out += piece.text;
        } else if (auto it = data.find(std::string(piece.text)); it != data.end()) {
            out += it->second;
        } else {
            out += "<no value>";
        }
    }
    return out;
}

}  // namespace zelk::ops
