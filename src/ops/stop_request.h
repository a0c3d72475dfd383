#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace zelk::ops {

// The request to stop the run that SIGINT or SIGTERM makes, and the program
// it reaches.
//
// No signal handler runs: CatchStopSignals blocks both signals before any
// other thread exists, so every thread inherits the block, and one thread of
// its own takes them with sigwait and calls RequestStop. A mutex shared with
// the runner's spawn (StartUnlessStopped) orders the two: a program started
// before the request gets the signal in its process group, and none starts
// after it. The runner waits for the program as always; the driver sees the
// request where a run can stop in order and ends the run. Programs run in a
// session of their own (ops/process), so a terminal's Ctrl-C reaches them
// only this way, once the installer has taken it.

// Blocks SIGINT and SIGTERM and starts the thread that takes them. Called
// once, before any other thread is started. Without a thread the signals
// are unblocked again and end the installer as they would anyway.
void CatchStopSignals();

// What the signal thread does with each stop signal: the first one is kept
// as the request; each is sent to the process group of the program that is
// running, if any, and the wake descriptor becomes readable. The first one
// that finds a program running logs, once, that the run waits for it: one
// that does not end on the signal would leave only the spinner turning.
void RequestStop(int signal);

// "SIGINT", "SIGTERM", else "signal N".
std::string StopSignalName(int signal);

// The signal that asked the run to stop; 0 while none has.
int RequestedStop();

// A descriptor that becomes readable once a stop is requested, so that a
// wait for input ends with it; -1 when it could not be made.
int StopWakeFd();

// For the runner: under the stop's lock, false when a stop is requested,
// without calling start; otherwise calls start, which starts program in a
// process group of its own and returns its pid (0 when none started), and
// true. A stop signal goes to that group until ProgramEnded.
bool StartUnlessStopped(const std::string& program, const std::function<pid_t()>& start);

// For the runner: the program started last has ended; called while its
// zombie still holds its pid, so that no signal reaches a group that a
// later process might take the number for.
void ProgramEnded();

// For tests: forgets a request, so that programs start again.
void ForgetStopRequest();

}  // namespace zelk::ops
