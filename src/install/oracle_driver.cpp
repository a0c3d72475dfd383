#include "install/oracle_driver.h"

#include <stdlib.h>

#include <cerrno>
#include <string>

#include "model/error.h"
#include "ops/files.h"
#include "ops/logger.h"
#include "ops/os_error.h"
#include "ops/process.h"

namespace zelk::install {

namespace {

constexpr const char* kDriverName = "ojdbc8.jar";

void LogCopyFailure(const std::string& driver, const std::string& detail) {
    auto& log = ops::standardLogger();
    log.LogWarning("Unable to copy Oracle JDBC driver:" + driver);
    log.LogWarning(detail);
}

// Copies the driver of source_dir into destination_dir: false when there
// was none or the copy failed (logged).
bool CopyDriver(const std::string& source_dir, const std::string& destination_dir) {
    const std::string driver = ops::JoinPath(source_dir, kDriverName);
    if (!ops::PathExists(driver)) return false;

    ops::standardLogger().Infof("Copy file {} -> {}", driver, destination_dir);
    ops::RunResult run = ops::Run({"cp", {driver, destination_dir}});
    if (run.error) {
        LogCopyFailure(driver, run.output);
        return false;
    }
    return true;
}

}  // namespace

std::string OracleDriverDir(const std::string& home) {
    return ops::JoinPath(home, "apps/collector/database/qarv_col_vk/home/lib");
}

void CopyOracleJarFile(const std::string& source_dir, const std::string& destination_dir) {
    CopyDriver(source_dir, destination_dir);
}

std::optional<std::string> ParkOracleJarFile(const std::string& driver_dir) {
    const std::string driver = ops::JoinPath(driver_dir, kDriverName);
    if (!ops::PathExists(driver)) return std::nullopt;

    std::string parking_dir = "/tmp/zelk-ojdbc8.XXXXXX";
    if (::mkdtemp(parking_dir.data()) == nullptr) {
        LogCopyFailure(driver, ops::PathError("mkdtemp", parking_dir, errno).text());
        return std::nullopt;
    }
    if (!CopyDriver(driver_dir, parking_dir)) return std::nullopt;
    return parking_dir;
}

void RestoreOracleJarFile(const std::optional<std::string>& parking_dir, const std::string& driver_dir) {
    if (parking_dir) CopyDriver(*parking_dir, driver_dir);
}

}  // namespace zelk::install
