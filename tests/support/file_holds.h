#pragma once

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zelk::test {

// What another process may hold on the files of a tree while the installer
// walks it, and a watch that tells whether the installer opened them.

// A write lease on a file, held for one scope, as its owner can take one on
// its own file: any open of the file for reading or writing breaks it, and
// waits on it or fails with EAGAIN without blocking. SIGIO, which a break
// sends to the holder, is ignored meanwhile.
class WriteLease {
  public:
    explicit WriteLease(const std::filesystem::path& path);
    ~WriteLease();
    WriteLease(const WriteLease&) = delete;
    WriteLease& operator=(const WriteLease&) = delete;

    // Whether the lease is still whole: nothing has opened the file since.
    bool Whole() const;

  private:
    int fd_ = -1;
    struct sigaction old_action_ {};
};

// Watches a directory for opens of the entries in it (inotify). An O_PATH
// descriptor is no open: it reaches no driver and breaks no lease, and the
// kernel reports none.
class OpenWatch {
  public:
    explicit OpenWatch(const std::filesystem::path& dir);
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // The names of the entries opened since the watch began or the last
    // call, in the order of their opens.
    std::vector<std::string> Opened();

  private:
    int fd_ = -1;
};

}  // namespace zelk::test
