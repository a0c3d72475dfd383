// The migration's rewrite of an Azure log forwarder configuration: a file
// with an object at "config"."azure" comes back as the same document with
// "domain" set there, written sorted with one blank per level; any other
// file is left byte for byte.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "install/migration.h"
#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk;
    fuzz::QuietLog();
    const std::string_view text = fuzz::Text(data, size);
    std::string want(text);
    Result<nlohmann::json> document = ops::ParseJson(text);
    if (document && document->is_object()) {
        auto config = document->find("config");
        if (config != document->end() && config->is_object()) {
            auto azure = config->find("azure");
            if (azure != config->end() && azure->is_object()) {
                (*azure)["domain"] = install::kAzureDomain;
                want = ops::EncodeJson(*document, 1);
            }
        }
    }
    const std::string path = fuzz::FileInScratchDir("forwarder.json");
    FUZZ_CHECK(!ops::ReplaceFileAtPath(path, text, 0644).failed());
    const std::filesystem::path file(path);
    install::addAzureDomain({file.parent_path().string(), file.filename().string()});
    const Result<std::string> written = ops::ReadWholeFile(path);
    FUZZ_CHECK(written);
    FUZZ_CHECK(*written == want);
    return 0;
}
