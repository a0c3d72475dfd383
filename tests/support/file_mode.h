#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <ostream>

namespace zelk::test {

// The permission bits (07777) of path, following links; records a test
// failure and gives 0 when path cannot be read.
unsigned ModeOf(const std::filesystem::path& path);

// A file's owner and permission bits.
struct Owned {
    uid_t uid;
    gid_t gid;
    unsigned mode;
    bool operator==(const Owned&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Owned& o);

// The owner and permission bits of path, following links; records a test
// failure when path cannot be read.
Owned OwnerAndMode(const std::filesystem::path& path);

// Sets the process's file-creation mask for one scope and puts the old one back.
class UmaskScope {
  public:
    explicit UmaskScope(mode_t mask);
    ~UmaskScope();
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

  private:
    mode_t old_;
};

// Limits the size of the files this process writes for one scope, as a
// full disk would: a write past limit bytes writes what fits and then fails
// with EFBIG ("file too large"), SIGXFSZ being ignored meanwhile.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t limit);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    struct rlimit old_limit_ {};
    struct sigaction old_action_ {};
};

// Limits the descriptors this process may hold open for one scope.
class OpenFileLimit {
  public:
    explicit OpenFileLimit(rlim_t limit);
    ~OpenFileLimit();
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;

  private:
    struct rlimit old_limit_ {};
};

}  // namespace zelk::test
