#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace zelk::driver {

// Console spinners and the stop signal they share. A spinner is a thread
// that redraws the start of the console line with one of ten braille frames
// each interval until it takes a stop; it then blanks what it drew and ends.
//
// The stop is a rendezvous: Stop hands one signal to one running spinner and
// waits, with no time limit, until a spinner has taken it and cleared its
// frame. Spinners may nest (a step under a spinner starts its own); each Stop
// ends one of them. Every Stop must follow its own Start.
//
// The threads are detached and share their state with this object (and its
// copies), so the process may end while a spinner still draws. A start that
// cannot get a thread draws nothing, and its stop returns at once.
class Spinners {
  public:
    using Writer = std::function<void(std::string_view)>;

    // writer receives each frame and each clearing as one piece.
    explicit Spinners(Writer writer, std::chrono::milliseconds interval = std::chrono::milliseconds(100));

    void Start();
    void Stop();
    // Stops every spinner that runs, each clearing its frame, as the end of
    // a stopped run does; no Stop may follow.
    void StopAll();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// The frames, in drawing order.
inline constexpr std::string_view kSpinnerFrames[] = {"\u280B", "\u2819", "\u2839", "\u2838", "\u283C",
                                                      "\u2834", "\u2826", "\u2827", "\u2807", "\u280F"};

// The run's spinners, drawing on standard output. The driver's start-up
// makes them; they live until the process ends.
Spinners& consoleSpinners();

void startSpinner();
void stopSpinner();

}  // namespace zelk::driver
