// Reads and writes on open descriptors, and the descriptor that owns one.
#include "ops/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "ops/line_reader.h"
#include "ops/unique_fd.h"
#include "support/hang_guard.h"

namespace zelk::ops {
namespace {

// A descriptor left non-blocking, with its input still to come, is waited
// for: only the end of the input ends the reading.
TEST(ReadSome, WaitsForInputOnANonBlockingDescriptor) {
    test::HangGuard guard;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    std::thread writer([&write_end] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(WriteAll(write_end.get(), "n\n"), 0);
        write_end.Reset();
    });
    LineReader reader(read_end.get());
    std::string line;
    EXPECT_EQ(reader.Next(line), LineReader::Status::kLine);
    EXPECT_EQ(line, "n");
    EXPECT_EQ(reader.Next(line), LineReader::Status::kEnd);
    writer.join();
}

TEST(UniqueFd, CloseReportsAFailedCloseOnce) {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    EXPECT_EQ(fd.Close(), 0);
    EXPECT_FALSE(fd);

    UniqueFd closed_behind_its_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::close(closed_behind_its_back.get()), 0);
    EXPECT_EQ(closed_behind_its_back.Close(), EBADF);
    EXPECT_EQ(closed_behind_its_back.Close(), 0);
}

}  // namespace
}  // namespace zelk::ops
