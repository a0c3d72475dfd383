#include "ops/environment_lines.h"

#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/line_file.h"

namespace zelk::ops {

namespace {

constexpr std::string_view kProductPrefixes[] = {"NRVL_", "ZELK", "NORVALIS_LOCAL_REPOSITORY"};

}  // namespace

Error AddEnvironmentLines(const std::string& path, const std::vector<std::string>& lines) {
    if (lines.empty()) return Error();
    // One reading, whose bytes the new lines follow unchanged.
    Result<std::string> content = ReadWholeFile(path);
    if (!content) return content.error();
    std::vector<std::string> missing = lines;
    Error err = ForEachLineIn(*content, path, [&](const std::string& line) {
        std::erase_if(missing, [&](const std::string& wanted) { return SameLine(line, wanted); });
        return !missing.empty();
    });
    if (err.failed()) return err;
    if (missing.empty()) return Error();
    // One replacement for all: an append cut short would leave a partial
    // line that no later run takes out.
    return ReplaceFileAtPath(path, WithLinesAppended(std::move(*content), missing), 0644, LinkAtPath::kFollow);
}

Error ReadEnvironmentFile(const std::string& path) {
    return ForEachLine(path, [](const std::string&) { return true; });
}

bool IsProductEnvironmentLine(std::string_view line) {
    for (std::string_view prefix : kProductPrefixes) {
        if (line.starts_with(prefix)) return true;
    }
    return false;
}

Error RemoveEnvironmentLines(const std::string& path, const std::function<bool(std::string_view line)>& drop) {
    // The whole file is read before anything is written: a file cut short
    // by a read that stopped early would lose every line after that point.
    std::string kept;
    Error err = ForEachLine(path, [&](const std::string& line) {
        if (!drop(line)) {
            kept += line;
            kept += '\n';
        }
        return true;
    });
    if (err.failed()) return err;
    return ReplaceFileAtPath(path, kept, 0644, LinkAtPath::kFollow);
}

}  // namespace zelk::ops
