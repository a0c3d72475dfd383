#include "driver/spinner.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_lines.h"
#include "support/spawn.h"

namespace zelk::driver {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kClear = "\r           \r";

std::string Frame(std::size_t index) {
    std::string text = "\r ";
    for (int i = 0; i < 10; ++i) text += kSpinnerFrames[index % 10];
    return text + "\r";
}

// Collects what spinners write, one piece per write.
class Screen {
  public:
    Spinners::Writer Writer() {
        return [this](std::string_view text) {
            std::lock_guard lock(mutex_);
            writes_.emplace_back(text);
            changed_.notify_all();
        };
    }
    // Waits until n more pieces than now have been written.
    void WaitForMore(std::size_t n) {
        std::unique_lock lock(mutex_);
        std::size_t target = writes_.size() + n;
        changed_.wait(lock, [&] { return writes_.size() >= target; });
    }
    // Waits until n pieces in all have been written: with a long interval a
    // spinner may have drawn its one frame before the test starts waiting.
    void WaitForTotal(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return writes_.size() >= n; });
    }
    std::vector<std::string> Writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> writes_;
};

std::size_t Count(const std::vector<std::string>& writes, std::string_view piece) {
    return static_cast<std::size_t>(std::count(writes.begin(), writes.end(), piece));
}

TEST(Spinner, FramesCycleInOrderAndAStopClearsTheLine) {
    Screen screen;
    Spinners spinners(screen.Writer(), 1ms);
    spinners.Start();
    screen.WaitForMore(23);
    spinners.Stop();
    std::vector<std::string> writes = screen.Writes();
    ASSERT_GE(writes.size(), 24u);
    EXPECT_EQ(writes[0], "\r \u280B\u280B\u280B\u280B\u280B\u280B\u280B\u280B\u280B\u280B\r");
    EXPECT_EQ(writes[0].size(), 33u);
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_EQ(writes[i], Frame(i)) << i;
    // The line is clear by the time Stop returns.
    EXPECT_EQ(writes.back(), kClear);
}

// Stops on another thread so that a stop that is never taken fails the case
// instead of hanging it; the watchdog is far above any real wait.
bool StopReturns(Spinners spinners) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread([spinners, done]() mutable {
        spinners.Stop();
        done->set_value();
    }).detach();
    return returned.wait_for(30s) == std::future_status::ready;
}

TEST(Spinner, AnOfferedStopIsTakenWithoutWaitingOutTheInterval) {
    Screen screen;
    // With an hour between frames, only a spinner that wakes for the offer
    // lets this Stop return.
    Spinners spinners(screen.Writer(), 1h);
    spinners.Start();
    screen.WaitForTotal(1);
    ASSERT_TRUE(StopReturns(spinners));
    EXPECT_EQ(screen.Writes(), (std::vector<std::string>{Frame(0), std::string(kClear)}));
}

TEST(Spinner, EachStartBeginsWithTheFirstFrame) {
    Screen screen;
    Spinners spinners(screen.Writer(), 1h);
    for (int run = 0; run < 3; ++run) {
        spinners.Start();
        screen.WaitForTotal(2 * run + 1);
        spinners.Stop();
    }
    std::string first = Frame(0);
    std::string clear(kClear);
    EXPECT_EQ(screen.Writes(), (std::vector<std::string>{first, clear, first, clear, first, clear}));
}

TEST(Spinner, NestedSpinnersNeedTwoStops) {
    Screen screen;
    Spinners spinners(screen.Writer(), 1ms);
    spinners.Start();
    spinners.Start();
    screen.WaitForMore(4);
    spinners.Stop();
    EXPECT_EQ(Count(screen.Writes(), kClear), 1u);

    // One spinner still draws after the first stop.
    screen.WaitForMore(5);
    std::vector<std::string> writes = screen.Writes();
    EXPECT_EQ(Count(writes, kClear), 1u);
    EXPECT_NE(writes.back(), kClear);

    spinners.Stop();
    writes = screen.Writes();
    EXPECT_EQ(Count(writes, kClear), 2u);
    EXPECT_EQ(writes.back(), kClear);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(screen.Writes().size(), writes.size()) << "a spinner drew after both were stopped";
}

// The end of a stopped run stops whatever spins, each spinner clearing its
// frame, however many were started and stopped before.
TEST(Spinner, StopAllEndsEverySpinnerThatRuns) {
    Screen screen;
    Spinners spinners(screen.Writer(), 1ms);
    spinners.Start();
    spinners.Stop();
    spinners.Start();
    spinners.Start();
    screen.WaitForMore(4);
    spinners.StopAll();
    const std::vector<std::string> writes = screen.Writes();
    EXPECT_EQ(Count(writes, kClear), 3u);
    EXPECT_EQ(writes.back(), kClear);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(screen.Writes().size(), writes.size()) << "a spinner drew after all were stopped";
}

// Nothing stops or clears the spinners on a failure exit: the frames stay,
// and the error lines end the text. The spinners draw until the process
// ends, so a slow exit may see more frames after the lines; they do not
// count.
TEST(Spinner, AFailureExitEndsTheProcessWhileSpinnersRun) {
    int status = -1;
    const std::string out = test::MaskLogTimes(test::SpawnCapture({ZELK_SPINNER_EXIT_PROBE}, status));
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find(Frame(0)), std::string::npos) << out;
    EXPECT_EQ(out.find(kClear), std::string::npos) << out;
    EXPECT_EQ(test::StripSpinner(out),
              "ERROR[time] failed step                                  \n"
              "ERROR[time] exit status 1                                \n")
        << out;
}

}  // namespace
}  // namespace zelk::driver
