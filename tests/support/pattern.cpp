/*
 * Wraps one compiled std::regex behind a pointer to a private struct, so only this file
 * instantiates the regex templates. Each query passes the whole text view to regex_match,
 * regex_search or regex_replace against that one expression, and Match and Search share Groups to
 * copy the captures out as owned strings.
 */
#include "support/pattern.h"

#include <regex>

namespace zelk::test {

struct Pattern::Compiled {
    std::regex expression;
};

namespace {

// Copies each sub-match into an owned string, the whole match at [0] first; a group that took no
// part in the match comes out as "".
std::vector<std::string> Groups(const std::match_results<std::string_view::const_iterator>& m) {
    std::vector<std::string> groups;
    groups.reserve(m.size());
    for (const auto& group : m) groups.push_back(group.str());
    return groups;
}

}  // namespace

// An invalid expression throws std::regex_error from the std::regex constructor here, when the
// Pattern is built rather than when it is first used.
Pattern::Pattern(const std::string& expression)
    : compiled_(std::make_unique<const Compiled>(Compiled{std::regex(expression)})) {}
// Defaulted here, where Compiled is complete, because unique_ptr needs the full type to destroy
// it. A moved-from Pattern holds a null pointer and must not be queried until it is assigned
// again.
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

bool Pattern::Matches(std::string_view text) const {
    return std::regex_match(text.begin(), text.end(), compiled_->expression);
}

bool Pattern::Found(std::string_view text) const {
    return std::regex_search(text.begin(), text.end(), compiled_->expression);
}

std::optional<std::vector<std::string>> Pattern::Match(std::string_view text) const {
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(text.begin(), text.end(), m, compiled_->expression)) return std::nullopt;
    return Groups(m);
}

std::optional<std::vector<std::string>> Pattern::Search(std::string_view text) const {
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(text.begin(), text.end(), m, compiled_->expression)) return std::nullopt;
    return Groups(m);
}

std::string Pattern::Replace(std::string_view text, std::string_view with) const {
    std::string replaced;
    std::regex_replace(std::back_inserter(replaced), text.begin(), text.end(), compiled_->expression,
                       std::string(with));
    return replaced;
}

}  // namespace zelk::test
