// How long a step waits in stopSpinner: 1,000 start/stop pairs, each stop
// offered while its spinner sits between frames, as after a real step.
// Frames go to /dev/null through the same kind of writes as on the console.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "driver/spinner.h"

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (pairs <= 0) {
        std::fprintf(stderr, "usage: %s [pairs]\n", argv[0]);
        return 2;
    }
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull < 0) {
        std::perror("/dev/null");
        return 1;
    }

    std::mutex mutex;
    std::condition_variable drawn;
    unsigned long writes = 0;
    zelk::driver::Spinners spinners([&](std::string_view text) {
        if (::write(devnull, text.data(), text.size()) < 0) std::abort();
        std::lock_guard lock(mutex);
        ++writes;
        drawn.notify_all();
    });

    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(pairs));
    for (int i = 0; i < pairs; ++i) {
        unsigned long before;
        {
            std::lock_guard lock(mutex);
            before = writes;
        }
        spinners.Start();
        {
            std::unique_lock lock(mutex);
            drawn.wait(lock, [&] { return writes > before; });  // first frame drawn
        }
        auto start = Clock::now();
        spinners.Stop();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }

    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    std::printf("stopSpinner over %d start/stop pairs: median %.1f us (p90 %.1f us, max %.1f us)\n", pairs, at(0.5),
                at(0.9), micros.back());
    return 0;
}
