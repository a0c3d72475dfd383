#pragma once

#include <string>

#include "support/sandbox.h"

namespace zelk::test {

// What "free -m" prints on a host with 7936 MiB of memory, 2048 of them in
// use, and 2047 MiB of swap, 12 of them in use: the figures every telemetry
// event carries.
extern const std::string kFreeOutput;

// The stand-ins answer a run's host checks as a supported host does:
// "java -version" says Java 1.8, getenforce says SELinux is disabled, and
// free (a stand-in only where a case links it in) prints kFreeOutput. A rule
// that a case gave those programs first wins.
void AnswerHostChecks(const StandIns& standins);

}  // namespace zelk::test
