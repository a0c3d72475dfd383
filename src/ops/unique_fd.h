#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zelk::ops {

// Owns one file descriptor and closes it when dropped; a close failure there
// is ignored, as every reader here does. A writer that must know calls Close.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    // Gives the descriptor up without closing it; the caller closes it.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now and returns 0 or the errno of the failed close, which can
    // be the first news of a lost write (NFS, full disk).
    int Close() {
        const int fd = std::exchange(fd_, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

}  // namespace zelk::ops
