#pragma once

#include <optional>
#include <string>
#include <utility>

#include "model/result.h"
#include "ops/unique_fd.h"

namespace zelk::ops {

// The run lock, held while this value lives: its caller keeps it until the
// process ends, and the kernel lets it go however the process ends.
class RunLock {
  public:
    explicit RunLock(UniqueFd fd) : fd_(std::move(fd)) {}

  private:
    UniqueFd fd_;
};

// Takes the run lock: an exclusive flock on the file at path, which is made
// (mode 0600, its directory 0755) when missing and never truncated. A file
// found there is given mode 0600 before the lock is taken.
//
// The lock, held while the value lives; none when another holder has it (a
// second call while this process holds it finds it taken too). An error ("open <path>: <reason>", "lock <path>:
// <reason>", "chmod <path>: <reason>") when the file cannot be made, opened or given its mode, or is not a regular file
// of the user running the installer with no other link: such a file was not made by a run of the installer, and could
// be there to keep the lock taken.
Result<std::optional<RunLock>> TakeRunLock(const std::string& path);

}  // namespace zelk::ops
