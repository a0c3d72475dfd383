#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace zelk::test {

// Ends the test process (SIGALRM) when a case that a fault could leave
// waiting for ever (a FIFO with no writer, an input that never comes) is
// still running after the given seconds: a hang fails the case instead of
// holding the suite. A bound against hangs only, never a timing check.
class HangGuard {
  public:
    explicit HangGuard(unsigned seconds = 60) { ::alarm(seconds); }
    ~HangGuard() { ::alarm(0); }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};

// argv run under timeout(1) inside a sandbox: killed, and ending with status
// 137, when it still runs after the given seconds. The same kind of bound.
inline std::vector<std::string> KilledAfter(unsigned seconds, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"timeout", "--signal=KILL", std::to_string(seconds)});
    return argv;
}

}  // namespace zelk::test
