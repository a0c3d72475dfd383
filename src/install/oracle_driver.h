#pragma once

#include <optional>
#include <string>

namespace zelk::install {

// Where the database collector keeps the Oracle JDBC driver "ojdbc8.jar",
// below an installation directory.
std::string OracleDriverDir(const std::string& home);

// Copies "ojdbc8.jar" from source_dir into destination_dir when the source
// holds one (a new file gets 0666 less the file-creation mask); nothing is
// logged when it does not. Only a regular file is copied, and no symbolic
// link at the source or below source_dir is followed; one at the
// destination's name is replaced by the copy, never written through. A failed
// copy, or anything but a regular file at the source, is logged as two
// warnings and passed over.
void CopyOracleJarFile(const std::string& source_dir, const std::string& destination_dir);

// Parks the driver of the installation in home while the installation is
// replaced, in a directory made for this run under /tmp (mode 0700), so that
// nothing another user or an earlier run left in /tmp can take its place.
// No symbolic link below home is followed. Returns that directory, or
// nothing when there was no driver or it could not be parked (logged as a
// failed copy; no directory is left behind).
std::optional<std::string> ParkOracleJarFile(const std::string& home);

// Puts a driver parked by ParkOracleJarFile back into the installation in
// home, then removes the parking directory (RemoveOracleJarParking), also
// when the copy failed: the old installation keeps the driver. With nothing
// parked, nothing is done.
void RestoreOracleJarFile(const std::optional<std::string>& parking_dir, const std::string& home);

// Removes a parking directory made by ParkOracleJarFile, with the copy in
// it; a failure is a warning that names the directory.
void RemoveOracleJarParking(const std::string& parking_dir);

}  // namespace zelk::install
