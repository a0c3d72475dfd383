#include "driver/step.h"

#include <fmt/format.h>

#include <chrono>

#include "driver/exit_on_error.h"
#include "driver/stopped_run.h"
#include "ops/logger.h"

namespace zelk::driver {

void step(const StepLines& lines, const std::function<Error()>& work) {
    StepTimedIfDone(lines, [&]() -> Result<bool> {
        if (Error err = work(); err.failed()) return err;
        return true;
    });
}

void StepTimedIfDone(const StepLines& lines, const std::function<Result<bool>()>& work) {
    auto& log = ops::standardLogger();
    // A step without a headline goes by the name of the step it runs in,
    // or else by its own.
    const std::string_view name = lines.headline.empty() ? lines.name : lines.headline;
    EndIfStopped(name);
    const RunningStep running(lines.headline);
    if (!lines.headline.empty()) log.LogInfo(std::string(lines.headline));
    const auto start = std::chrono::steady_clock::now();
    bool done = false;
    const auto run = [&] {
        Result<bool> result = work();
        if (!result) return result.error();
        done = *result;
        return Error();
    };
    const Error err = lines.spinner ? spinning(run) : run();
    // A program the stop signal ended fails the work as a side effect.
    EndIfStopped(name);
    exitOnError(err, lines.failure);
    if (!lines.timing.empty() && done) {
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
        log.LogInfo(fmt::format(fmt::runtime(lines.timing), taken.count()));
    }
}

Error spinning(const std::function<Error()>& work) {
    Error err;
    spinning([&] { err = work(); });
    return err;
}

}  // namespace zelk::driver
