// Masking a secret in a program's output: the input is the secret, a NUL,
// and the output. Whatever the bytes, the secret alone, and the secret
// percent-encoded in full, mask to one mask.
#include <fmt/format.h>

#include "fuzz_support.h"
#include "ops/mask.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = zelk::fuzz::Text(data, size);
    const std::size_t nul = input.find('\0');
    const std::string_view secret = input.substr(0, nul);
    const std::string_view output = nul == std::string_view::npos ? "" : input.substr(nul + 1);
    (void)zelk::ops::Masked(std::string(output), secret);
    if (secret.empty()) return 0;

    FUZZ_CHECK(zelk::ops::Masked(std::string(secret), secret) == zelk::ops::kMask);
    std::string encoded;
    for (const char c : secret) encoded += fmt::format("%{:02x}", static_cast<unsigned char>(c));
    FUZZ_CHECK(zelk::ops::Masked(encoded, secret) == zelk::ops::kMask);
    return 0;
}
