/*
 * Two random string makers. randSeq draws letters from one Mersenne Twister, seeded once from
 * random_device and shared under a mutex. RandStr keeps the first n characters of the base64
 * encoding of n bytes from RAND_bytes, and aborts when the length is out of range or the source
 * fails.
 */
#include "ops/random.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

namespace zelk::ops {

std::string randSeq(std::size_t n) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    // sizeof counts the terminating NUL, so the top index is 51, the last letter.
    std::uniform_int_distribution<std::size_t> index(0, sizeof kLetters - 2);

    std::lock_guard lock(mutex);
    std::string out(n, '\0');
    for (char& c : out) c = kLetters[index(generator)];
    return out;
}

std::string RandStr(std::size_t n) {
    if (n == 0) return "";
    // This bound keeps both n and the encoded length, about 4n/3, within the int range the OpenSSL
    // calls take.
    if (n > INT_MAX / 2) {
        std::fputs("RandStr: length out of range\n", stderr);
        std::abort();
    }
    std::vector<unsigned char> bytes(n);
    if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) {
        std::fputs("RandStr: the system's random source failed\n", stderr);
        std::abort();
    }
    // Encoding n bytes gives 4 * ceil(n / 3) >= n characters; the "=" padding
    // only fills the last two places, which lie past the first n.
    std::string encoded(4 * ((n + 2) / 3) + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), bytes.data(), static_cast<int>(n));
    encoded.resize(n);
    return encoded;
}

}  // namespace zelk::ops
