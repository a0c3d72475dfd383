#include "ops/fd_io.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ops/os_error.h"

namespace zelk::ops {

namespace {

// A bound as the messages give it: "4 KiB", "1 MiB", else in bytes.
std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024;
    if (bytes != 0 && bytes % (kKiB * kKiB) == 0) return fmt::format("{} MiB", bytes / (kKiB * kKiB));
    if (bytes != 0 && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
    return fmt::format("{} bytes", bytes);
}

}  // namespace

ssize_t ReadSome(int fd, void* buffer, std::size_t size) {
    while (true) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return n;
        // Nothing to read yet is not the end of the input.
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return -1;
    }
}

int ReadAll(int fd, std::string& out, std::size_t max_bytes) {
    char buffer[65536];
    std::size_t taken = 0;
    while (taken <= max_bytes) {
        // One byte past the bound tells a larger file; no more is read.
        const std::size_t room = max_bytes - taken;
        const std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
        const ssize_t n = ReadSome(fd, buffer, want);
        if (n == 0) return 0;
        if (n < 0) return errno;
        out.append(buffer, static_cast<std::size_t>(n));
        taken += static_cast<std::size_t>(n);
    }
    return 0;
}

int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// A document is read only from a regular file: a directory cannot be, a FIFO
// would wait for a writer and a device such as /dev/zero never ends.
Error RegularFileOnly(int fd, const std::string& path) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return PathError("stat", path, errno);
    if (S_ISDIR(st.st_mode)) return PathError("read", path, EISDIR);
    if (!S_ISREG(st.st_mode)) return Error(fmt::format("read {}: not a regular file", path));
    return Error();
}

Result<std::string> ReadUpTo(int fd, const std::string& path, std::size_t max_bytes) {
    std::string content;
    if (int err = ReadAll(fd, content, max_bytes)) return PathError("read", path, err);
    if (content.size() > max_bytes) return Error(fmt::format("read {}: larger than {}", path, SizeText(max_bytes)));
    return content;
}

}  // namespace zelk::ops
