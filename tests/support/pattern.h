#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::test {

// A regular expression (ECMAScript syntax) for the tests' checks of texts.
// Every test file reaches std::regex through this one: its templates take
// seconds to compile into each file that uses them.
class Pattern {
  public:
    explicit Pattern(const std::string& expression);
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;
    ~Pattern();

    // Whether the whole text matches.
    bool Matches(std::string_view text) const;
    // Whether a part of the text matches.
    bool Found(std::string_view text) const;
    // The groups of a match of the whole text, [0] being the text itself;
    // none where it does not match.
    std::optional<std::vector<std::string>> Match(std::string_view text) const;
    // The groups of the first match in the text, [0] being the match.
    std::optional<std::vector<std::string>> Search(std::string_view text) const;
    // The text with every match replaced by with, where $1 stands for the
    // first group.
    std::string Replace(std::string_view text, std::string_view with) const;

  private:
    struct Compiled;
    std::unique_ptr<const Compiled> compiled_;
};

}  // namespace zelk::test
