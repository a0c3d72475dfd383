// The version manifest's reader of "version" (zelk.json read as YAML):
// never fails, always a version text.
#include "fuzz_support.h"
#include "ops/version_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk;
    fuzz::QuietLog();
    fuzz::MemoryFile file(fuzz::Text(data, size));
    FUZZ_CHECK(!ops::GetZelkVersion(file.path()).empty());
    return 0;
}
