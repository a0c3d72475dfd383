#pragma once

#include <functional>
#include <string_view>

#include "model/error.h"

namespace zelk::driver {

// What a flow's step shows around its work. A flow reads as its numbered
// steps, one step() each; component installers only return errors.
struct StepLines {
    std::string_view headline;  // info line before the work; "" for none
    std::string_view failure;   // the failure exit's message when the work fails
    std::string_view timing;    // info line after it, "{:.2f}" standing for the seconds since the headline; "" for none
    bool spinner = true;        // the console spinner turns while the work runs
    const bool* timed = nullptr;  // when set, the timing line only if the work left it true
};

// Runs one step: the headline, the work (under the spinner, which is stopped
// before the result is looked at), the failure exit when the work returned
// an error, then the timing line.
void step(const StepLines& lines, const std::function<Error()>& work);

// Runs work under the console spinner and returns its error; for the part of
// a step that spins while its first checks do not.
Error spinning(const std::function<Error()>& work);

}  // namespace zelk::driver
