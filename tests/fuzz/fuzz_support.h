// Shared by the libFuzzer targets: a check that stops the run with a message
// (a crash to libFuzzer, which saves the input), and input helpers.
#pragma once

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ops/logger.h"

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace zelk::fuzz {

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// text cut at each separator byte.
inline std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (true) {
        const std::size_t at = text.find(separator);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// The process's log lines go nowhere: code under test may log.
inline void QuietLog() {
    static const bool done = [] {
        ops::standardLogger().SetWriter([](std::string_view) {});
        return true;
    }();
    (void)done;
}

// A file in memory holding content, for code that reads a path; it goes
// when the object does.
class MemoryFile {
  public:
    explicit MemoryFile(std::string_view content) : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
        FUZZ_CHECK(fd_ >= 0);
        FUZZ_CHECK(::write(fd_, content.data(), content.size()) == static_cast<ssize_t>(content.size()));
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  private:
    int fd_;
};

// The path of a file named name in a directory of the run's own, for code
// that writes a file: a memfd's path is a link, which writes refuse, and a
// replacement goes through a temporary file beside it. On tmpfs, where
// flushing to the disk costs nothing; the directory goes when the run ends.
inline std::string FileInScratchDir(std::string_view name) {
    static const std::string dir = [] {
        static char made[] = "/dev/shm/zelk-fuzz.XXXXXX";
        FUZZ_CHECK(::mkdtemp(made) != nullptr);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return std::string(made);
    }();
    return dir + "/" + std::string(name);
}

}  // namespace zelk::fuzz
