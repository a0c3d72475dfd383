#pragma once

#include <sys/types.h>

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

// A program running beside the test (a stand-in server), started with its
// standard output and error in log; stopped (SIGTERM) and reaped when the
// object goes. Test harness only, like SpawnAndWait.
class BackgroundProcess {
  public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::filesystem::path& log);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Waits for file to appear; throws, with the log, when the program ends
    // first or has not made it within a minute (a hang: starting takes a
    // fraction of a second even on a loaded machine).
    void WaitForFile(const std::filesystem::path& file);

  private:
    pid_t pid_ = -1;
    std::filesystem::path log_;
};

// Reads a whole host file; "" when it cannot be read.
std::string Slurp(const std::filesystem::path& path);

// Writes a whole host file with the given mode, creating parent directories.
void Spit(const std::filesystem::path& path, std::string_view content, unsigned mode = 0644);

}  // namespace zelk::test
