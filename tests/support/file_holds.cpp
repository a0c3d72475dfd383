/*
 * Test helpers that show whether the code under test opens files. WriteLease holds a Linux write
 * lease on a file for its lifetime and reports whether any open has broken it. OpenWatch drains
 * inotify IN_OPEN events for a directory and returns the names of the entries opened. Each class
 * owns one descriptor and closes it in its destructor. WriteLease also sets SIGIO to be ignored
 * and puts the previous handler back after closing.
 */
#include "support/file_holds.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace zelk::test {

WriteLease::WriteLease(const std::filesystem::path& path) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    // SIGIO is ignored before the lease is taken because its default action ends the process. A
    // break arriving just after F_SETLEASE would otherwise kill the test.
    EXPECT_EQ(::sigaction(SIGIO, &ignore, &old_action_), 0);
    // A write lease needs a file that nothing else holds open; a descriptor
    // for reading is enough to take it.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd_, 0) << path << ": " << std::strerror(errno);
    EXPECT_EQ(::fcntl(fd_, F_SETLEASE, F_WRLCK), 0) << path << ": " << std::strerror(errno);
}

WriteLease::~WriteLease() {
    // Closing the descriptor releases the lease, so no further break signal can arrive once the
    // old SIGIO handler is back.
    if (fd_ >= 0) ::close(fd_);
    ::sigaction(SIGIO, &old_action_, nullptr);
}

// Once a break begins, F_GETLEASE no longer reports F_WRLCK, so this turns false on the first
// open.
bool WriteLease::Whole() const { return ::fcntl(fd_, F_GETLEASE) == F_WRLCK; }

// IN_NONBLOCK makes read fail with EAGAIN when no events are queued, and Opened relies on that to
// stop instead of blocking.
OpenWatch::OpenWatch(const std::filesystem::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << std::strerror(errno);
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_OPEN), 0) << dir << ": " << std::strerror(errno);
}

OpenWatch::~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> OpenWatch::Opened() {
    std::vector<std::string> names;
    // The buffer is aligned so that event headers can be read in place.
    alignas(struct inotify_event) char buffer[4096];
    while (true) {
        const ssize_t read = ::read(fd_, buffer, sizeof buffer);
        // An empty queue (EAGAIN) or an error ends the drain.
        if (read <= 0) break;
        for (ssize_t at = 0; at < read;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            // The directory's own opens come without a name.
            if (event->len > 0) names.emplace_back(event->name);
            // Each record is a header followed by len bytes of padded name. With len 16, for
            // example, at moves by sizeof(inotify_event) + 16.
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
    return names;
}

}  // namespace zelk::test
