/*
 * Splits input from a descriptor, or from text already in memory, into lines through one growing
 * buffer. Next scans buffer_ from scan_ for "\n" and returns the bytes from begin_ up to it. When
 * no "\n" is found, it drops the consumed bytes, reads one more chunk and searches only the new
 * bytes. SkipLine discards the rest of an over-long line chunk by chunk. When a wake descriptor is
 * given, AwaitInput waits on it and on fd before each read.
 */
#include "ops/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "ops/fd_io.h"

namespace zelk::ops {

namespace {

// Bytes asked of each read; the buffer grows by this much before every read.
constexpr std::size_t kChunk = std::size_t{64} * 1024;

void DropCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

// fd -1 is never read, because eof_ is set and Next and SkipLine return before they wait or read.
LineReader LineReader::Over(std::string text, std::size_t max_line) {
    LineReader reader(-1, max_line);
    reader.buffer_ = std::move(text);
    reader.eof_ = true;
    return reader;
}

bool LineReader::AwaitInput() const {
    if (wake_fd_ < 0) return true;
    pollfd fds[2] = {{.fd = fd_, .events = POLLIN, .revents = 0}, {.fd = wake_fd_, .events = POLLIN, .revents = 0}};
    // A timeout of -1 waits without limit; EINTR restarts the wait.
    while (::poll(fds, 2, -1) < 0) {
        // The read that follows reports what is wrong with fd.
        if (errno != EINTR) return true;
    }
    // When both descriptors are readable at once, the wake wins and no read follows.
    return fds[1].revents == 0;
}

LineReader::Status LineReader::Next(std::string& line) {
    while (true) {
        std::size_t newline = buffer_.find('\n', scan_);
        if (newline != std::string::npos) {
            // The "\r" counts toward the limit, because it is dropped only after this check. With
            // max_line_ 3, "abc\n" passes and "abcd\n" is kTooLong. begin_ stays at that line's
            // start, so SkipLine can drop it.
            if (max_line_ != 0 && newline - begin_ > max_line_) return Status::kTooLong;
            line.assign(buffer_, begin_, newline - begin_);
            begin_ = scan_ = newline + 1;
            DropCarriageReturn(line);
            return Status::kLine;
        }
        const std::size_t pending = buffer_.size() - begin_;
        // Checked before reading more, so an unfinished line never grows past max_line_ plus one
        // chunk.
        if (max_line_ != 0 && pending > max_line_) return Status::kTooLong;
        if (eof_) {
            // At end of input, bytes left without "\n" form the last line; only an empty remainder
            // is kEnd.
            if (pending == 0) return Status::kEnd;
            line.assign(buffer_, begin_, pending);
            begin_ = scan_ = buffer_.size();
            DropCarriageReturn(line);
            return Status::kLine;
        }

        if (!AwaitInput()) return Status::kWoken;
        // Dropping the consumed bytes keeps the buffer down to the current line. scan_ takes the
        // old size, so the search skips bytes already checked.
        buffer_.erase(0, begin_);
        begin_ = 0;
        scan_ = buffer_.size();
        buffer_.resize(scan_ + kChunk);
        const ssize_t n = ReadSome(fd_, buffer_.data() + scan_, kChunk);
        if (n < 0) {
            error_ = errno;
            // Cuts off the unread reserve, so the buffer holds only bytes that were read.
            buffer_.resize(scan_);
            return Status::kReadError;
        }
        buffer_.resize(scan_ + static_cast<std::size_t>(n));
        // A read of zero bytes marks the end; the next pass returns the remainder as the last
        // line.
        if (n == 0) eof_ = true;
    }
}

LineReader::Status LineReader::SkipLine() {
    while (true) {
        const std::size_t newline = buffer_.find('\n', begin_);
        if (newline != std::string::npos) {
            begin_ = scan_ = newline + 1;
            return Status::kLine;
        }
        // All buffered bytes belong to the line being skipped, so none are kept.
        buffer_.clear();
        begin_ = scan_ = 0;
        if (eof_) return Status::kEnd;
        if (!AwaitInput()) return Status::kWoken;
        buffer_.resize(kChunk);
        const ssize_t n = ReadSome(fd_, buffer_.data(), kChunk);
        if (n < 0) {
            error_ = errno;
            buffer_.clear();
            return Status::kReadError;
        }
        buffer_.resize(static_cast<std::size_t>(n));
        if (n == 0) eof_ = true;
    }
}

}  // namespace zelk::ops
