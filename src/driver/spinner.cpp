#include "driver/spinner.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "ops/console.h"

namespace zelk::driver {

namespace {

// A blank and ten copies of the frame, between carriage returns.
std::string FrameText(std::string_view frame) {
    std::string text = "\r ";
    for (int i = 0; i < 10; ++i) text += frame;
    text += '\r';
    return text;
}

// Eleven blanks cover the blank and the ten frame characters.
constexpr std::string_view kClear = "\r           \r";

}  // namespace

struct Spinners::State {
    Writer writer;
    std::chrono::milliseconds interval;

    std::mutex mutex;
    std::condition_variable offeredCv;  // spinners wait here between frames
    std::condition_variable takenCv;    // stoppers wait here
    std::uint64_t offered = 0;          // stops offered so far
    std::uint64_t taken = 0;            // stops taken so far; a stop's ticket is its offer's number
    std::uint64_t unstarted = 0;        // starts that got no thread; their stops return at once
    std::uint64_t started = 0;          // spinner threads started so far

    bool StopWaiting() const { return taken < offered; }

    void Spin() {
        std::unique_lock lock(mutex);
        for (std::size_t position = 0;; ++position) {
            if (StopWaiting()) {
                ++taken;
                writer(kClear);
                takenCv.notify_all();
                return;
            }
            lock.unlock();
            writer(FrameText(kSpinnerFrames[position % std::size(kSpinnerFrames)]));
            lock.lock();
            offeredCv.wait_for(lock, interval, [this] { return StopWaiting(); });
        }
    }
};

Spinners::Spinners(Writer writer, std::chrono::milliseconds interval) : state_(std::make_shared<State>()) {
    state_->writer = std::move(writer);
    state_->interval = interval;
}

void Spinners::Start() {
    try {
        std::lock_guard lock(state_->mutex);
        std::thread([state = state_] { state->Spin(); }).detach();
        ++state_->started;
    } catch (const std::system_error&) {
        // No thread to draw: the run goes on without this spinner, and its
        // stop must not wait for one.
        std::lock_guard lock(state_->mutex);
        ++state_->unstarted;
    }
}

void Spinners::Stop() {
    std::unique_lock lock(state_->mutex);
    if (state_->unstarted > 0) {
        --state_->unstarted;
        return;
    }
    std::uint64_t ticket = ++state_->offered;
    state_->offeredCv.notify_all();
    state_->takenCv.wait(lock, [&] { return state_->taken >= ticket; });
}

void Spinners::StopAll() {
    std::unique_lock lock(state_->mutex);
    state_->unstarted = 0;
    // Each spinner that has not been offered a stop yet gets one.
    state_->offered = state_->started;
    state_->offeredCv.notify_all();
    state_->takenCv.wait(lock, [&] { return state_->taken >= state_->offered; });
}

Spinners& consoleSpinners() {
    // Never destroyed: a failure exit may end the process while a spinner runs.
    static Spinners* spinners = new Spinners([](std::string_view text) { ops::Print(text); });
    return *spinners;
}

void startSpinner() { consoleSpinners().Start(); }

void stopSpinner() { consoleSpinners().Stop(); }

}  // namespace zelk::driver
