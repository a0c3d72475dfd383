/*
 * Fills a Properties map from "NAME=value" lines, either streamed from an open descriptor (Read)
 * or split out of text read whole (Parse). Both hand each line to Add, which does all splitting
 * and trimming, so the two ReadFile overloads store the same way. Get and GetVar then only look up
 * the map.
 */
#include "ops/properties.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/line_reader.h"
#include "ops/logger.h"
#include "ops/process.h"
#include "ops/unique_fd.h"
#include "ops/utf8.h"

namespace zelk::ops {

std::string Properties::Get(std::string_view name) const {
    auto it = data_.find(name);
    return it != data_.end() ? it->second : std::string();
}

// A stored empty value counts as absent, so "A=" still falls back to the environment.
std::string Properties::GetVar(std::string_view name) const {
    std::string value = Get(name);
    if (!value.empty()) return value;
    return Getenv(std::string(name));
}

void Properties::Add(std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view name = TrimSpace(line.substr(0, eq));
    std::string_view value = TrimSpace(line.substr(eq + 1));
    // When the value is all quotes, find_first_not_of gives npos and min clamps it to size,
    // emptying the value; the next line then finds npos, and npos + 1 wraps to 0, so nothing more
    // is removed. For "\"a\"" this leaves "a\"", then drops one byte to give "a".
    value.remove_prefix(std::min(value.find_first_not_of('"'), value.size()));
    value.remove_suffix(value.size() - (value.find_last_not_of('"') + 1));
    data_.insert_or_assign(std::string(name), std::string(value));
}

Result<Properties> Properties::Read(const Result<UniqueFd>& fd) {
    if (!fd) {
        standardLogger().LogError(fd.error().text());
        return fd.error();
    }
    Properties properties;

    LineReader reader(fd->get());
    std::string line;
    while (reader.Next(line) == LineReader::Status::kLine) properties.Add(line);
    return properties;
}

Result<Properties> Properties::Parse(const Result<std::string>& text) {
    if (!text) {
        standardLogger().LogError(text.error().text());
        return text.error();
    }
    Properties properties;
    // Lines as LineReader gives them: up to "\n", one "\r" before it dropped,
    // the last one also without "\n".
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        properties.Add(line);
        // For a last line without "\n", end equals size, and the min keeps remove_prefix within
        // the view. A trailing "\n" empties rest, so no extra empty line is added.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return properties;
}

Result<Properties> ReadFile(const std::string& path) { return Properties::Read(OpenForReading(path)); }

Result<Properties> ReadFile(const FileBelow& file, std::size_t max_bytes) {
    return Properties::Parse(ReadFileBelow(file, max_bytes));
}

}  // namespace zelk::ops
