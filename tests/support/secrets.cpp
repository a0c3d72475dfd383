/*
 * Renders a secret in its four forms, a line each, and finds any one of them in text by plain
 * substring search.
 */
#include "support/secrets.h"

namespace zelk::test {

std::string Showing(const Secret& secret) {
    // The lines follow the order of kShowingMasked, so a fully masked run compares equal to it
    // line for line.
    return "cannot add user admin with password " + secret.raw + "\n" +    //
           R"({"user": "admin", "password": ")" + secret.json + "\"}\n" +  //
           "+ useradd -p '" + secret.single_quoted + "' admin\n" +         //
           "retry with: idusers.sh admin " + secret.printf_q + "\n";
}

bool Shows(std::string_view text, const Secret& secret) {
    for (const std::string* form : {&secret.raw, &secret.json, &secret.single_quoted, &secret.printf_q}) {
        if (text.find(*form) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace zelk::test
