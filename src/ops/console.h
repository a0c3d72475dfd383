#pragma once

#include <cstdio>
#include <string_view>

namespace zelk::ops {

// Writes text to a console stream with one write and flushes it, so that log
// lines and plain prints on the same stream keep their order. A console
// that is gone (a closed pipe, a terminal hung up) is no failure: the text
// is dropped and the run goes on, since the run log file has its own copy of
// every log line.
void WriteToConsole(std::FILE* stream, std::string_view text);

// WriteToConsole on standard output: the dialogue with the administrator.
void Print(std::string_view text);

// A console that goes away must not end the run: SIGPIPE (a pipe whose
// reader is gone) and SIGHUP (a terminal hung up, an ssh session dropped)
// are ignored from the start of the run, and writes to it fail instead.
// Programs the installer runs start with the default dispositions again, in
// a session of their own that no hang-up reaches (ops/process).
void IgnoreLostConsole();

}  // namespace zelk::ops
