#pragma once

#include <optional>
#include <string>

namespace zelk::install {

// Where the database collector keeps the Oracle JDBC driver "ojdbc8.jar",
// below an installation directory.
std::string OracleDriverDir(const std::string& home);

// Copies "ojdbc8.jar" from source_dir into destination_dir with cp when the
// source holds one; nothing is logged or run when it does not. A failed copy
// is logged as two warnings and passed over.
void CopyOracleJarFile(const std::string& source_dir, const std::string& destination_dir);

// Parks the driver of driver_dir while its installation is replaced, in a
// directory made for this run under /tmp (mode 0700), so that nothing
// another user or an earlier run left in /tmp can take its place. Returns
// that directory, or nothing when there was no driver or it could not be
// parked (logged as a failed copy).
std::optional<std::string> ParkOracleJarFile(const std::string& driver_dir);

// Puts a driver parked by ParkOracleJarFile back into driver_dir; with
// nothing parked, nothing is done. The parked copy stays.
void RestoreOracleJarFile(const std::optional<std::string>& parking_dir, const std::string& driver_dir);

}  // namespace zelk::install
