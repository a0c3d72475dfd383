#include "install/nginx_backup.h"

#include "install/nginx_site.h"
#include "ops/files.h"
#include "ops/logger.h"
#include "ops/paths.h"
#include "ops/process.h"

namespace zelk::install {

namespace {

constexpr const char* kSnippetName = "ssl-cert.conf";

// cp follows a link at either end, and the backup directory is the old
// product user's to write: a link at in_backup, the copy's end there, is
// refused.
Error Copy(const std::string& source, const std::string& target, const std::string& in_backup) {
    if (Error err = ops::CheckNotALink(in_backup); err.failed()) return err;
    ops::RunResult result = ops::Run({"cp", {source, target}});
    if (result.error.failed()) ops::standardLogger().LogWarning(std::move(result.output));
    return result.error;
}

}  // namespace

Error NginxBackupFiles(const std::string& dir) {
    return Copy(ops::kSslCertSnippet, dir, ops::JoinPath(dir, kSnippetName));
}

Error NginxRestoreFiles(const std::string& dir) {
    const std::string source = ops::JoinPath(dir, kSnippetName);
    ops::standardLogger().Infof("Copy {}", source);
    ops::standardLogger().Infof("  To {}", ops::kSslCertSnippet);
    return Copy(source, ops::kSslCertSnippet, source);
}

}  // namespace zelk::install
