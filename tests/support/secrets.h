#pragma once

#include <string>
#include <string_view>

namespace zelk::test {

// A password and the ways a program may show it. The forms are written out
// here, not computed, so that a test of the masking does not take its
// expectations from the code under test.
struct Secret {
    std::string raw;
    std::string json;           // inside a JSON string, as nlohmann::json dumps it
    std::string single_quoted;  // inside '...', a quote as '\''
    std::string printf_q;       // bash's printf %q
};

// A portal administrator's and a broker password with blanks, quotes and
// backslashes, so that every form differs from the others. Inline, so that
// the tests' own constants made from them find them made.
inline const Secret kPortalSecret = {
    .raw = R"(Portal "Pass" 9's \ x)",
    .json = R"(Portal \"Pass\" 9's \\ x)",
    .single_quoted = R"(Portal "Pass" 9'\''s \ x)",
    .printf_q = R"(Portal\ \"Pass\"\ 9\'s\ \\\ x)",
};
inline const Secret kBrokerSecret = {
    .raw = R"(Broker 'Pa$s' "7" \y)",
    .json = R"(Broker 'Pa$s' \"7\" \\y)",
    .single_quoted = R"(Broker '\''Pa$s'\'' "7" \y)",
    .printf_q = R"(Broker\ \'Pa\$s\'\ \"7\"\ \\y)",
};

// What a program says that shows secret in every form, a line each.
std::string Showing(const Secret& secret);

// Showing with every form masked.
inline const std::string kShowingMasked =
    "cannot add user admin with password ********\n"
    R"({"user": "admin", "password": "********"})"
    "\n"
    "+ useradd -p '********' admin\n"
    "retry with: idusers.sh admin ********\n";

// Whether text shows secret in any of its forms.
bool Shows(std::string_view text, const Secret& secret);

}  // namespace zelk::test
