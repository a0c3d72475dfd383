// Properties files (/etc/os-release, /etc/environment, the keys file),
// streamed and read whole, against a reader that splits the whole text at
// once.
#include <filesystem>
#include <fstream>
#include <map>

#include "fuzz_support.h"
#include "ops/properties.h"
#include "ops/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk;
    fuzz::QuietLog();
    const std::string_view text = fuzz::Text(data, size);
    std::map<std::string, std::string> want;
    for (const std::string& line : fuzz::Split(text, '\n')) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string_view value = ops::TrimSpace(std::string_view(line).substr(eq + 1));
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        want[std::string(ops::TrimSpace(std::string_view(line).substr(0, eq)))] = value;
    }
    fuzz::MemoryFile file(text);
    const Result<ops::Properties> read = ops::ReadFile(file.path());
    FUZZ_CHECK(read);
    for (const auto& [name, value] : want) FUZZ_CHECK(read->Get(name) == value);
    if (!want.contains("\x01")) FUZZ_CHECK(read->Get("\x01").empty());

    // Read whole below a root, as the keys file is: the same record.
    const std::filesystem::path whole = fuzz::FileInScratchDir("properties");
    std::ofstream(whole, std::ios::binary | std::ios::trunc) << text;
    const Result<ops::Properties> below =
        ops::ReadFile(ops::FileBelow{whole.parent_path(), whole.filename()}, text.size());
    FUZZ_CHECK(below);
    for (const auto& [name, value] : want) FUZZ_CHECK(below->Get(name) == value);
    if (!want.contains("\x01")) FUZZ_CHECK(below->Get("\x01").empty());
    return 0;
}
