/*
 * Keeps the installer's records as files of name=value lines. WriteRecord checks every value, then
 * builds the whole text and replaces the file in one go. ReadRecord gives none when nothing is at
 * the path, and otherwise the parsed file. DeleteRecord removes one record and then tries to
 * remove the directory the records share.
 */
#include "ops/record_file.h"

#include <unistd.h>

#include <cerrno>

#include "ops/directories.h"
#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/os_error.h"
#include "ops/paths.h"

namespace zelk::ops {

Error WriteRecord(const std::string& path, const std::vector<RecordField>& fields) {
    std::string content;
    for (const auto& [name, value] : fields) {
        if (value.find_first_of("\r\n") != std::string::npos) {
            return Error("record " + path + ": a value holds a line break");
        }
        content += name + "=" + value + "\n";
    }
    // The directory is made only after every value has passed, so a rejected record leaves the
    // host untouched.
    if (Error err = MkdirAll(kInstallerRecordDir, 0700); err.failed()) return err;
    return ReplaceFileAtPath(path, content, 0600, LinkAtPath::kFollow);
}

Result<std::optional<Properties>> ReadRecord(const std::string& path) {
    if (!PathExistsNoFollow(path)) return std::optional<Properties>();
    Result<Properties> file = ReadFile(path);
    if (!file) return file.error();
    return std::optional(std::move(*file));
}

Error DeleteRecord(const std::string& path) {
    // A file that is already gone is not a failure, so deleting the same record twice succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return PathError("remove", path, errno);
    // The last record takes the directory with it; one still in use stays.
    (void)::rmdir(kInstallerRecordDir);
    return Error();
}

}  // namespace zelk::ops
