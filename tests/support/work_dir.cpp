/*
 * Makes dir_'s path the process's working directory for the object's life and returns to the
 * previous one on destruction, ignoring errors there.
 */
#include "support/work_dir.h"

namespace zelk::test {

ScopedWorkDir::ScopedWorkDir() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
}

ScopedWorkDir::~ScopedWorkDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

}  // namespace zelk::test
