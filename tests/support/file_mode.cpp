#include "support/file_mode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zelk::test {

unsigned ModeOf(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << "cannot stat " << path;
        return 0;
    }
    return st.st_mode & 07777;
}

UmaskScope::UmaskScope(mode_t mask) : old_(::umask(mask)) {}

UmaskScope::~UmaskScope() { ::umask(old_); }

}  // namespace zelk::test
