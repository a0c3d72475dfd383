// Starts two console spinners and fails a step through the driver's failure
// exit while both still draw, the way a failed step under a spinner ends a
// run. The logger writes to standard output, as in a run.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "driver/exit_on_error.h"
#include "driver/spinner.h"
#include "model/error.h"
#include "ops/log_formatter.h"
#include "ops/logger.h"

int main() {
    ::alarm(20);  // a hang shows as SIGALRM, not as a stuck test
    zelk::ops::Logger& log = zelk::ops::standardLogger();
    log.SetWriter(zelk::ops::StreamWriter(stdout));
    log.SetFormatter(std::make_shared<zelk::ops::ZELKLogFormatter>());

    zelk::driver::startSpinner();
    zelk::driver::startSpinner();
    // Fail once both first frames are drawn. Standard output is the test's
    // capture file, whose size shows the frames.
    const off_t frame_bytes = static_cast<off_t>(3 + 10 * zelk::driver::kSpinnerFrames[0].size());
    struct stat st {};
    while (::fstat(STDOUT_FILENO, &st) == 0 && st.st_size < 2 * frame_bytes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    zelk::driver::exitOnError(zelk::Error("exit status 1"), "failed step");
}
