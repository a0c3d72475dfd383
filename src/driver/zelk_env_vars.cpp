#include "driver/zelk_env_vars.h"

#include <fcntl.h>

#include <cerrno>
#include <string_view>

#include "ops/files.h"
#include "ops/line_reader.h"
#include "ops/os_error.h"
#include "ops/unique_fd.h"

namespace zelk::driver {

namespace {

constexpr std::string_view kProductPrefixes[] = {"NRVL_", "ZELK", "NORVALIS_LOCAL_REPOSITORY"};

bool IsProductLine(std::string_view line) {
    for (std::string_view prefix : kProductPrefixes) {
        if (line.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace

Error removeZelkEnvVars(const std::string& path) {
    Result<ops::UniqueFd> fd = ops::OpenForReading(path);
    if (!fd) return fd.error();

    // The whole file is read before anything is written: a file cut short
    // by a read that stopped early would lose every line after that point.
    ops::LineReader reader(fd->get(), ops::kMaxLineBytes);
    std::string kept;
    std::string line;
    for (;;) {
        switch (reader.Next(line)) {
            case ops::LineReader::Status::kLine:
                if (!IsProductLine(line)) {
                    kept += line;
                    kept += '\n';
                }
                continue;
            case ops::LineReader::Status::kEnd:
                break;
            case ops::LineReader::Status::kTooLong:
                return Error("read " + path + ": line too long");
            case ops::LineReader::Status::kReadError:
                return ops::PathError("read", path, reader.error());
        }
        break;
    }
    // Truncating and writing in place would lose the administrator's lines
    // to a write cut short by a full /etc.
    return ops::ReplaceFileAtomically(path, kept, 0644);
}

}  // namespace zelk::driver
