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
// (mode 0600, its directory 0755) when missing and never truncated. What is
// found there and is not such a file of the user running the installer with
// one link (a symbolic link, a FIFO, a file of another owner, of another
// mode or with another link) could be held open by someone else, whose lock
// would keep every run out: it is replaced by a new file, with the warning
// "Replacing the run lock file <path>: <what was wrong>". The lock is taken
// only on the file that is at path once it is locked, so that of two runs
// that replace it at once only one holds it.
//
// The lock, held while the value lives; none when another holder has it (a
// second call while this process holds it finds it taken too). An error
// ("open <path>: <reason>", "lock <path>: <reason>", ...) when the file
// cannot be made, replaced, opened or locked, or a directory is there
// ("open <path>: is a directory").
Result<std::optional<RunLock>> TakeRunLock(const std::string& path);

}  // namespace zelk::ops
