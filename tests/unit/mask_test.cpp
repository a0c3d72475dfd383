// Secrets masked in program output: as they are, JSON-escaped,
// percent-encoded and shell-quoted.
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
        // A generated broker password holds "+" and "/", which a URL carries
        // percent-encoded and JSON may escape.
        {"percent-encoded, upper-case hex", "Ab+c/d=9", "amqp://zelk:Ab%2Bc%2Fd%3D9@localhost:5672",
         "amqp://zelk:********@localhost:5672"},
        {"percent-encoded, lower-case hex", "Ab+c/d=9", "?p=Ab%2bc%2fd%3d9&v=1", "?p=********&v=1"},
        {"percent-encoded with \"/\" left as it is", "Ab+c/d=9", "/api?p=Ab%2Bc/d%3D9", "/api?p=********"},
        {"every byte percent-encoded", "Ab", "p=%41%62", "p=********"},
        {"a blank as + in a form", "a b", "user=x&password=a+b", "user=x&password=********"},
        {"a percent sign encoded", "50%off", "p=50%25off and 50%off", "p=******** and ********"},
        {"half an encoding is not the secret", "Ab+c/d=9", "p=Ab%2Bc%2Fd%3", "p=Ab%2Bc%2Fd%3"},
        {"JSON with \"/\" escaped", "Ab+c/d=9", R"({"password":"Ab+c\/d=9"})", R"({"password":"********"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Masked(c.text, c.secret), c.masked);
    }
}

}  // namespace
}  // namespace zelk::ops
