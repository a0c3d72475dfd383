#pragma once

#include <string>

#include "model/result.h"

namespace zelk::ops {

// Takes the run lock: an exclusive flock on the file at path, which is made
// (mode 0600, its directory 0755) when missing and never truncated. A file
// found there is given mode 0600 before the lock is taken.
//
// True: this process holds the lock until it ends (a later call for the
// same path finds it held); the descriptor is kept open on purpose, and the
// kernel lets the lock go however the process ends. False: another process
// holds it. An error ("open <path>: <reason>", "lock <path>: <reason>",
// "chmod <path>: <reason>") when the file cannot be made, opened or given
// its mode, or is not a regular file of the user running the installer with
// no other link: such a file was not made by a run of the installer, and
// could be there to keep the lock taken.
Result<bool> TakeRunLock(const std::string& path);

}  // namespace zelk::ops
