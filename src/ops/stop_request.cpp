#include "ops/stop_request.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "ops/logger.h"
#include "ops/quote.h"

namespace zelk::ops {

namespace {

struct StopState {
    std::mutex mutex;
    std::atomic<int> signal{0};
    pid_t running_group = 0;  // the running program's process group; 0 for none
    std::string running_program;
    int wake_read = -1;
    int wake_write = -1;

    StopState() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        wake_read = fds[0];
        wake_write = fds[1];
    }
};

// Never destroyed: the signal thread uses it until the process ends.
StopState& State() {
    static StopState* state = new StopState;
    return *state;
}

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void CatchStopSignals() {
    (void)State();  // made before the thread that uses it
    const sigset_t set = StopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread([set] {
            while (true) {
                int signal = 0;
                if (::sigwait(&set, &signal) == 0) RequestStop(signal);
            }
        }).detach();
    } catch (const std::system_error&) {
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

void RequestStop(int signal) {
    StopState& state = State();
    std::lock_guard lock(state.mutex);
    int none = 0;
    const bool first = state.signal.compare_exchange_strong(none, signal);
    if (state.running_group > 0) {
        ::kill(-state.running_group, signal);
        // Under the lock, so that the line comes before whatever the run
        // logs once the program has ended.
        if (first) {
            standardLogger().Warningf("Stopping on {}: waiting for {} to end", StopSignalName(signal),
                                      PlainOrQuoted(state.running_program));
        }
    }
    if (first && state.wake_write >= 0) {
        const char byte = 1;
        // A pipe this new has room for the one byte it ever holds.
        (void)::write(state.wake_write, &byte, 1);
    }
}

std::string StopSignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "signal " + std::to_string(signal);
    }
}

int RequestedStop() { return State().signal.load(); }

int StopWakeFd() { return State().wake_read; }

bool StartUnlessStopped(const std::string& program, const std::function<pid_t()>& start) {
    StopState& state = State();
    std::lock_guard lock(state.mutex);
    if (state.signal.load() != 0) return false;
    state.running_group = start();
    state.running_program = program;
    return true;
}

void ProgramEnded() {
    StopState& state = State();
    std::lock_guard lock(state.mutex);
    state.running_group = 0;
}

void ForgetStopRequest() {
    StopState& state = State();
    std::lock_guard lock(state.mutex);
    state.signal.store(0);
    char byte = 0;
    while (state.wake_read >= 0 && ::read(state.wake_read, &byte, 1) == 1) {
    }
}

}  // namespace zelk::ops
