/*
 * Reads a whole file into memory with POSIX open and read, giving either all of its content or an
 * error from fileError, never part of the content with an error.
 */
#include "driver/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "driver/file_error.h"

namespace zelk::driver {

FileContent readWholeFile(const std::string& path) {
    FileContent result;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = fileError("open", path, errno);
        return result;
    }
    char buffer[65536];
    for (;;) {
        // A read cut short by a signal (EINTR) loops again, and a zero return marks the end of the
        // file.
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            result.content.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            result.error = fileError("read", path, errno);
            result.content.clear();
            break;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace zelk::driver
