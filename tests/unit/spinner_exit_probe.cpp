// Starts two console spinners and ends the process through the driver's exit
// while both still draw, the way a failed step ends a run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "driver/end_process.h"
#include "driver/spinner.h"

int main() {
    ::alarm(20);  // a hang shows as SIGALRM, not as a stuck test
    zelk::driver::startSpinner();
    zelk::driver::startSpinner();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::fputs("failed step\n", stdout);  // left in the buffer for the exit to flush
    zelk::driver::endProcess(1);
}
