/*
 * Checks the two random string makers. Each must give exactly the length asked for and draw only
 * from its own alphabet. Over many draws, each must also use every character of that alphabet.
 * RandStr strings of 16 characters must not repeat across 100 draws.
 */
#include "ops/random.h"

#include <gtest/gtest.h>

#include <set>

namespace zelk::ops {
namespace {

const std::string kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Base64 order, 64 characters: capitals, then lower case, then digits, then '+' and '/'.
const std::string kBase64 = kLetters.substr(26) + kLetters.substr(0, 26) + "0123456789+/";

TEST(Random, SequencesHaveTheLengthAndAlphabet) {
    const struct {
        std::function<std::string(std::size_t)> make;
        std::string alphabet;
    } makers[] = {{randSeq, kLetters}, {RandStr, kBase64}};
    for (const auto& m : makers) {
        for (std::size_t n : {0, 1, 2, 3, 4, 10, 16, 17, 100}) {
            const std::string s = m.make(n);
            EXPECT_EQ(s.size(), n);
            EXPECT_EQ(s.find_first_not_of(m.alphabet), std::string::npos) << s;
        }
        // Every character of the alphabet turns up: each is drawn, none left out.
        std::set<char> seen;
        // 400 strings of 64 characters give 25600 draws, so any character that is never produced
        // would show.
        for (int i = 0; i < 400; ++i) {
            for (char c : m.make(64)) seen.insert(c);
        }
        EXPECT_EQ(seen, std::set<char>(m.alphabet.begin(), m.alphabet.end()));
    }
}

TEST(Random, PasswordsDiffer) {
    std::set<std::string> passwords;
    for (int i = 0; i < 100; ++i) passwords.insert(RandStr(16));
    EXPECT_EQ(passwords.size(), 100u);
}

}  // namespace
}  // namespace zelk::ops
