#include "driver/step.h"

#include <fmt/format.h>

#include <chrono>

#include "driver/exit_on_error.h"
#include "ops/logger.h"

namespace zelk::driver {

void step(const StepLines& lines, const std::function<Error()>& work) {
    auto& log = ops::standardLogger();
    if (!lines.headline.empty()) log.LogInfo(std::string(lines.headline));
    const auto start = std::chrono::steady_clock::now();
    const Error err = lines.spinner ? spinning(work) : work();
    exitOnError(err, lines.failure);
    if (!lines.timing.empty() && (lines.timed == nullptr || *lines.timed)) {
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
