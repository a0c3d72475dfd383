#pragma once

#include <cstddef>
#include <string>

namespace zelk::ops {

// Reads an open file descriptor line by line through a buffer, so that a file
// is never held whole in memory (only its longest line is).
class LineReader {
  public:
    enum class Status { kLine, kEnd, kTooLong, kReadError, kWoken };

    // fd stays the caller's to close. max_line is the most bytes a line may
    // hold before its "\n", a "\r" there included; 0 means no limit. With a
    // wake_fd, each read first waits until fd has input or wake_fd is
    // readable (a stop request's, ops/stop_request.h).
    explicit LineReader(int fd, std::size_t max_line = 0, int wake_fd = -1)
        : fd_(fd), max_line_(max_line), wake_fd_(wake_fd) {}

    // The lines of text, already read whole: no descriptor is read, and
    // they are split and bounded as those of a file.
    static LineReader Over(std::string text, std::size_t max_line = 0);

    // kLine: line holds the next line without its "\n" and without one "\r"
    // just before it; the last line counts also without "\n". kEnd: nothing
    // is left. kTooLong: a line passes the limit. kReadError: error() holds
    // the errno of the failed read. kWoken: wake_fd became readable while
    // the next read waited. After anything but kLine, stop calling.
    Status Next(std::string& line);
    // After kTooLong, drops the rest of that line through its "\n", reading
    // on a chunk at a time, so that a line of any length costs bounded
    // memory. kLine: Next goes on with the line after it. kEnd: the input
    // ended within it. kReadError and kWoken as for Next.
    Status SkipLine();
    int error() const { return error_; }

  private:
    // False when wake_fd_ became readable before fd_ had input.
    bool AwaitInput() const;

    int fd_;
    std::size_t max_line_;
    int wake_fd_;
    std::string buffer_;
    std::size_t begin_ = 0;  // start of the unread part of buffer_
    std::size_t scan_ = 0;   // where the search for "\n" goes on
    bool eof_ = false;
    int error_ = 0;
};

}  // namespace zelk::ops
