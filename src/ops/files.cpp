#include "ops/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "ops/line_reader.h"
#include "ops/logger.h"
#include "ops/os_error.h"
#include "ops/process.h"
#include "ops/unique_fd.h"

namespace zelk::ops {

std::string JoinPath(const std::string& dir, const std::string& name) {
    std::string joined = (std::filesystem::path(dir) / name).lexically_normal();
    if (joined.size() > 1 && joined.ends_with('/')) joined.pop_back();
    return joined;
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

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void CopyFile(const std::string& source, const std::string& destination) {
    auto& log = standardLogger();
    log.Infof("Copy {}", source);
    log.Infof("  To {}", destination);

    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        log.Errorf("Unable to access file: {}. Error: {}", source, PathError("open", source, errno).text());
        return;
    }
    // Truncating the destination would empty the source when both name the
    // same file; that file already holds the content.
    if (SameFile(source, destination)) return;
    UniqueFd out(::open(destination.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) {
        log.Errorf("Unable to create file: {}. Error: {}", destination, PathError("open", destination, errno).text());
        return;
    }

    char buffer[32 * 1024];
    while (true) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            log.Errorf("Unable to copy {} to {}. Error: {}", source, destination,
                       PathError("read", source, errno).text());
            return;
        }
        if (int err = WriteAll(out.get(), std::string_view(buffer, static_cast<std::size_t>(n))); err != 0) {
            log.Errorf("Unable to copy {} to {}. Error: {}", source, destination,
                       PathError("write", destination, err).text());
            return;
        }
    }
    ::fsync(out.get());
}

namespace {

std::string_view WithoutTrailingBlanks(std::string_view text) {
    return text.substr(0, text.find_last_not_of(" \t\r") + 1);
}

}  // namespace

CheckLineResult CheckLineInFile(const std::string& path, const std::string& text, LineMatch match) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {false, PathError("open", path, errno)};

    LineReader reader(fd.get(), kMaxLineBytes);
    std::string line;
    while (true) {
        switch (reader.Next(line)) {
            case LineReader::Status::kLine:
                if (match == LineMatch::kContains ? line.find(text) != std::string::npos
                                                  : WithoutTrailingBlanks(line) == WithoutTrailingBlanks(text)) {
                    return {true, Error()};
                }
                break;
            case LineReader::Status::kEnd:
                return {false, Error()};
            case LineReader::Status::kTooLong:
                return {false, Error("read " + path + ": line too long")};
            case LineReader::Status::kReadError:
                return {false, PathError("read", path, reader.error())};
        }
    }
}

Error WriteLineInFile(const std::string& path, const std::string& line) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    if (!fd) return PathError("open", path, errno);

    // Appending straight after a last line that has no "\n" would glue the
    // new line onto it.
    std::string data;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return PathError("stat", path, errno);
    if (st.st_size > 0) {
        char last = 0;
        ssize_t n = ::pread(fd.get(), &last, 1, st.st_size - 1);
        if (n < 0) return PathError("read", path, errno);
        if (n == 1 && last != '\n') data += '\n';
    }
    data += line;
    data += '\n';
    if (int err = WriteAll(fd.get(), data); err != 0) return PathError("write", path, err);
    return Error();
}

FileContent ReadWholeFile(const std::string& path) {
    FileContent result;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        result.error = PathError("open", path, errno);
        return result;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            result.content.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            result.error = PathError("read", path, errno);
            result.content.clear();
            break;
        }
    }
    return result;
}

Error RemoveFile(const std::string& path) { return RunLoggingFailure({"rm", {"-f", path}}); }

Error WriteWholeFile(const std::string& path, std::string_view content, mode_t mode) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return PathError("open", path, errno);
    if (int err = WriteAll(fd.get(), content)) return PathError("write", path, err);
    if (int err = fd.Close()) return PathError("close", path, err);
    return Error();
}

}  // namespace zelk::ops
