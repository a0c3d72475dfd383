#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelk::test {

// Runs argv (no shell) with stdin, stdout and stderr connected to the given
// files ("" = /dev/null) and returns its exit status, or 128 + the signal.
// Test harness only: the system's own code runs programs through ops/process.
int SpawnAndWait(const std::vector<std::string>& argv, const std::filesystem::path& in,
                 const std::filesystem::path& out, const std::filesystem::path& err);

// Runs argv like SpawnAndWait and returns its standard output; status gets
// the exit status.
std::string SpawnCapture(const std::vector<std::string>& argv, int& status);

// Reads a whole host file; "" when it cannot be read.
std::string Slurp(const std::filesystem::path& path);

// Writes a whole host file with the given mode, creating parent directories.
void Spit(const std::filesystem::path& path, std::string_view content, unsigned mode = 0644);

}  // namespace zelk::test
