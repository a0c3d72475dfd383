#pragma once

#include <cstddef>
#include <string>

namespace zelk::ops {

// n letters, each drawn uniformly from "a".."z" and "A".."Z" by the one
// process-wide pseudo-random generator. Not for secrets: names only.
std::string randSeq(std::size_t n);

// n characters of the standard Base64 alphabet ("A".."Z", "a".."z", "0".."9",
// "+", "/"; never "="): the first n characters of the Base64 encoding of n
// bytes from the system's cryptographic random source. Used for passwords.
// The source failing is treated like a broken host: the process stops with a
// message on standard error rather than hand out a guessable password.
std::string RandStr(std::size_t n);

}  // namespace zelk::ops
