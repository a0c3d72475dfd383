// The removal of the product's lines from /etc/environment, against a
// filter over the whole text split at line feeds: lines beginning with
// "NRVL_", "ZELK" or "NORVALIS_LOCAL_REPOSITORY" go, the rest stay, each
// ended by one "\n" and without the "\r" before it.
#include "driver/zelk_env_vars.h"
#include "fuzz_support.h"
#include "ops/file_below.h"
#include "ops/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk;
    const std::string_view text = fuzz::Text(data, size);
    std::vector<std::string> lines = fuzz::Split(text, '\n');
    if (lines.back().empty()) lines.pop_back();
    std::string want;
    for (std::string& line : lines) {
        if (line.starts_with("NRVL_") || line.starts_with("ZELK") || line.starts_with("NORVALIS_LOCAL_REPOSITORY")) {
            continue;
        }
        if (line.ends_with('\r')) line.pop_back();
        want += line + '\n';
    }
    const std::string path = fuzz::FileInScratchDir("environment");
    FUZZ_CHECK(!ops::ReplaceFileAtPath(path, text, 0644).failed());
    FUZZ_CHECK(!driver::removeZelkEnvVars(path).failed());
    const Result<std::string> written = ops::ReadWholeFile(path);
    FUZZ_CHECK(written);
    FUZZ_CHECK(*written == want);
    return 0;
}
