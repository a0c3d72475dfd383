/*
 * Helpers that read a path's permission bits and owner, plus scope guards that change process-wide
 * settings (umask, the file-size limit, the descriptor limit). Each guard saves the old value
 * before changing it and restores it in its destructor.
 */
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
    // The mask keeps the rwx and setuid/setgid/sticky bits and drops the file type, so a regular
    // file's 0100644 becomes 0644.
    return st.st_mode & 07777;
}

std::ostream& operator<<(std::ostream& os, const Owned& o) {
    // Switching back to std::dec keeps later output on the stream in decimal.
    return os << o.uid << ":" << o.gid << " " << std::oct << o.mode << std::dec;
}

Owned OwnerAndMode(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// umask returns the previous mask, so the same call both sets the new mask and captures the old
// one.
UmaskScope::UmaskScope(mode_t mask) : old_(::umask(mask)) {}

UmaskScope::~UmaskScope() { ::umask(old_); }

FileSizeLimit::FileSizeLimit(rlim_t limit) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    // SIGXFSZ ends the process by default; ignoring it turns an over-limit write into an EFBIG
    // failure.
    EXPECT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action_), 0);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit_), 0);
    struct rlimit lower = old_limit_;
    // Only the soft limit is lowered. The hard limit stays put, so the destructor can raise the
    // soft limit back without privilege.
    lower.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    ::sigaction(SIGXFSZ, &old_action_, nullptr);
}

OpenFileLimit::OpenFileLimit(rlim_t limit) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit_), 0);
    struct rlimit lower = old_limit_;
    lower.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
}

OpenFileLimit::~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_limit_); }

}  // namespace zelk::test
