#pragma once

#include <filesystem>

#include "support/temp_dir.h"

namespace zelk::test {

// A fresh temporary directory made the working directory while alive; the
// previous working directory comes back and the directory goes after.
class ScopedWorkDir {
  public:
    ScopedWorkDir();
    ~ScopedWorkDir();
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    std::filesystem::path previous_;
    TempDir dir_;
};

}  // namespace zelk::test
