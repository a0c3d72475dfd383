#pragma once

#include <concepts>
#include <functional>
#include <string_view>
#include <type_traits>

#include "driver/spinner.h"
#include "model/error.h"
#include "model/result.h"

namespace zelk::driver {

// What a flow's step shows around its work. A flow reads as its numbered
// steps, one step() each; component installers only return errors.
struct StepLines {
    std::string_view headline;  // info line before the work; "" for none
    // What a step without a headline does ("Reloading systemd"), for the
    // line of a stop while no step with a headline runs around it: its
    // failure message would tell of a failure that did not happen.
    std::string_view name;
    std::string_view failure;  // the failure exit's message when the work fails
    std::string_view timing;   // info line after it, "{:.2f}" standing for the seconds since the headline; "" for none
    bool spinner = true;       // the console spinner turns while the work runs
};

// Work that cannot fail: it returns nothing, having logged and passed over
// whatever went wrong in it (a removal step), or ended the run itself.
template <typename Work>
concept CannotFail = std::invocable<Work&> && std::is_void_v<std::invoke_result_t<Work&>>;

// Work that tells whether it did anything: an upgrade that found its
// package current did not.
template <typename Work>
concept TellsIfDone = std::invocable<Work&> && std::same_as<std::invoke_result_t<Work&>, Result<bool>>;

// Runs one step: the headline, the work (under the spinner, which is stopped
// before the result is looked at), the failure exit when the work returned
// an error, then the timing line. A stop requested before the step or during
// its work ends the run there (driver/stopped_run.h).
void step(const StepLines& lines, const std::function<Error()>& work);

// A step whose work tells whether it did anything: as above, with the
// timing line only when it did.
void StepTimedIfDone(const StepLines& lines, const std::function<Result<bool>()>& work);

template <TellsIfDone Work>
void step(const StepLines& lines, Work&& work) {
    StepTimedIfDone(lines, work);
}

// A step whose work cannot fail: the headline, the work, the timing line.
// There is no failure exit, so lines.failure is not used.
template <CannotFail Work>
void step(const StepLines& lines, Work&& work) {
    step(lines, [&work] {
        work();
        return Error();
    });
}

// Runs work that cannot fail under the console spinner.
template <CannotFail Work>
void spinning(Work&& work) {
    startSpinner();
    work();
    stopSpinner();
}

// Runs work under the console spinner and returns its error; for the part of
// a step that spins while its first checks do not.
Error spinning(const std::function<Error()>& work);

}  // namespace zelk::driver
