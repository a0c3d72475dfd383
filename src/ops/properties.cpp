#include "ops/properties.h"

#include <algorithm>
#include <cstdlib>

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

std::string Properties::GetVar(std::string_view name) const {
    std::string value = Get(name);
    if (!value.empty()) return value;
    return Getenv(std::string(name));
}

Result<Properties> Properties::Read(const Result<UniqueFd>& fd) {
    if (!fd) {
        standardLogger().LogError(fd.error().text());
        return fd.error();
    }
    Properties properties;

    LineReader reader(fd->get());
    std::string line;
    while (reader.Next(line) == LineReader::Status::kLine) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string_view name = TrimSpace(std::string_view(line).substr(0, eq));
        std::string_view value = TrimSpace(std::string_view(line).substr(eq + 1));
        value.remove_prefix(std::min(value.find_first_not_of('"'), value.size()));
        value.remove_suffix(value.size() - (value.find_last_not_of('"') + 1));
        properties.data_.insert_or_assign(std::string(name), std::string(value));
    }
    return properties;
}

Result<Properties> ReadFile(const std::string& path) { return Properties::Read(OpenForReading(path)); }

Result<Properties> ReadFile(const FileBelow& file) { return Properties::Read(OpenBelowForReading(file)); }

}  // namespace zelk::ops
