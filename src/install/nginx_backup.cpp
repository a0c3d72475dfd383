#include "install/nginx_backup.h"

#include <filesystem>

#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/logger.h"
#include "ops/paths.h"

namespace zelk::install {

namespace {

// The snippet as a file of the NGINX snippets directory.
ops::FileBelow Snippet() {
    const std::filesystem::path snippet(ops::kSslCertSnippet);
    return {snippet.parent_path().string(), snippet.filename().string()};
}

// The snippet's name in the backup directory, which is the old product
// user's to write: nothing there is followed.
ops::FileBelow InBackup(const std::string& dir) { return {dir, Snippet().relative}; }

// A failed copy's error is logged at warning level and returned.
Error Copy(const ops::FileBelow& source, const ops::FileBelow& target) {
    Result<bool> copied = ops::CopyBelow(source, target);
    if (copied) return Error();
    ops::standardLogger().LogWarning(copied.error().text());
    return copied.error();
}

}  // namespace

Error NginxBackupFiles(const std::string& dir) { return Copy(Snippet(), InBackup(dir)); }

bool HoldsNginxBackupFiles(const std::string& dir) { return ops::PathExistsNoFollow(InBackup(dir).path()); }

Error NginxRestoreFiles(const std::string& dir) {
    const ops::FileBelow source = InBackup(dir);
    ops::standardLogger().Infof("Copy {}", source.path());
    ops::standardLogger().Infof("  To {}", ops::kSslCertSnippet);
    return Copy(source, Snippet());
}

}  // namespace zelk::install
