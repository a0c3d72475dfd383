// Secrets masked in program output: as they are, JSON-escaped and
// shell-quoted.
#include "ops/mask.h"

#include <gtest/gtest.h>

#include <string>

#include "support/secrets.h"

namespace zelk::ops {
namespace {

TEST(Masked, EveryFormOfTheSecret) {
    const struct {
        const char* name;
        std::string secret;
        std::string text;
        std::string masked;
    } cases[] = {
        {"no secret, nothing masked", "", "password: \n", "password: \n"},
        {"absent", "s3cret", "nothing here\n", "nothing here\n"},
        {"every appearance", "s3cret", "s3cret and s3cret\ns3cret", "******** and ********\n********"},
        {"the portal password in every form", test::kPortalSecret.raw, test::Showing(test::kPortalSecret),
         test::kShowingMasked},
        {"the broker password in every form", test::kBrokerSecret.raw, test::Showing(test::kBrokerSecret),
         test::kShowingMasked},
        {"the longer form first: no backslash left of an escaped one", R"(ab\)", R"("ab\\" and ab\)",
         R"("********" and ********)"},
        {"control characters JSON-escaped", "a\tb\nc", R"({"p": "a\tb\nc"})", R"({"p": "********"})"},
        {"other control characters as \\u00XX", "a\x01z", R"("a\u0001z")", R"("********")"},
        {"printf %q escapes # only at the start", "#a#b", R"(\#a#b)", "********"},
        {"printf %q escapes ~ at the start and after : or =", "~a:~b=~c~", R"(\~a:\~b=\~c~)", "********"},
        {"a mask in the secret is no loop", "**", "x**y**", "x********y********"},
        {"bytes that are not UTF-8", "p\xffw", "p\xffw", "********"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Masked(c.text, c.secret), c.masked);
    }
}

}  // namespace
}  // namespace zelk::ops
