#include "install/oracle_driver.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "model/error.h"
#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/logger.h"
#include "ops/os_error.h"

namespace zelk::install {

namespace {

constexpr const char* kDriverName = "ojdbc8.jar";
constexpr const char* kDriverDirBelowHome = "apps/collector/database/qarv_col_vk/home/lib";

void LogCopyFailure(const std::string& driver, const std::string& detail) {
    auto& log = ops::standardLogger();
    log.LogWarning("Unable to copy Oracle JDBC driver:" + driver);
    log.LogWarning(detail);
}

// Copies the driver of relative_dir below root into destination_dir below
// destination_root, following no symbolic link below either root: the
// application directories are the product user's to write, and a link there
// must not have root copy a file from elsewhere or write one elsewhere.
// False when there was none or the copy failed (logged).
bool CopyDriver(const std::string& root, const std::string& relative_dir, const std::string& destination_root,
                const std::string& destination_dir) {
    const ops::FileBelow driver{root, ops::JoinPath(relative_dir, kDriverName)};
    if (!ops::PathExistsNoFollow(driver.path())) return false;

    ops::standardLogger().Infof("Copy file {} -> {}", driver.path(), ops::JoinPath(destination_root, destination_dir));
    Result<bool> copied = ops::CopyBelow(driver, {destination_root, ops::JoinPath(destination_dir, kDriverName)});
    if (!copied) LogCopyFailure(driver.path(), copied.error().text());
    return copied.value_or(false);
}

}  // namespace

std::string OracleDriverDir(const std::string& home) { return ops::JoinPath(home, kDriverDirBelowHome); }

void CopyOracleJarFile(const std::string& source_dir, const std::string& destination_dir) {
    CopyDriver(source_dir, "", destination_dir, "");
}

std::optional<std::string> ParkOracleJarFile(const std::string& home) {
    const std::string driver = ops::JoinPath(OracleDriverDir(home), kDriverName);
    if (!ops::PathExistsNoFollow(driver)) return std::nullopt;

    std::string parking_dir = "/tmp/zelk-ojdbc8.XXXXXX";
    if (::mkdtemp(parking_dir.data()) == nullptr) {
        LogCopyFailure(driver, ops::PathError("mkdtemp", parking_dir, errno).text());
        return std::nullopt;
    }
    if (!CopyDriver(home, kDriverDirBelowHome, parking_dir, "")) {
        // Nothing is parked: the directory made for it goes too.
        RemoveOracleJarParking(parking_dir);
        return std::nullopt;
    }
    return parking_dir;
}

void RestoreOracleJarFile(const std::optional<std::string>& parking_dir, const std::string& home) {
    if (!parking_dir) return;
    CopyDriver(*parking_dir, "", home, kDriverDirBelowHome);
    RemoveOracleJarParking(*parking_dir);
}

void RemoveOracleJarParking(const std::string& parking_dir) {
    // Root's own directory of mode 0700: nothing in it was put there by
    // anyone else.
    std::error_code ec;
    std::filesystem::remove_all(parking_dir, ec);
    if (ec) {
        ops::standardLogger().Warningf("Unable to remove {}. Error: {}", parking_dir,
                                       ops::PathError("remove", parking_dir, ec.value()).text());
    }
}

}  // namespace zelk::install
