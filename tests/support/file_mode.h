#pragma once

#include <sys/types.h>

#include <filesystem>

namespace zelk::test {

// The permission bits (07777) of path, following links; records a test
// failure and gives 0 when path cannot be read.
unsigned ModeOf(const std::filesystem::path& path);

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

}  // namespace zelk::test
