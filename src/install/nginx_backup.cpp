#include "install/nginx_backup.h"

#include "install/nginx_site.h"
#include "ops/files.h"
#include "ops/logger.h"
#include "ops/process.h"

namespace zelk::install {

namespace {

Error Copy(const std::string& source, const std::string& target) {
    ops::RunResult result = ops::Run({"cp", {source, target}});
    if (result.error) ops::standardLogger().LogWarning(std::move(result.output));
    return result.error;
}

}  // namespace

Error NginxBackupFiles(const std::string& dir) { return Copy(kSslCertSnippet, dir); }

Error NginxRestoreFiles(const std::string& dir) {
    const std::string source = ops::JoinPath(dir, "ssl-cert.conf");
    ops::standardLogger().Infof("Copy {}", source);
    ops::standardLogger().Infof("  To {}", kSslCertSnippet);
    return Copy(source, kSslCertSnippet);
}

}  // namespace zelk::install
