#pragma once

namespace zelk::driver {

// Ends the process with status after flushing standard output and standard
// error. Nothing else runs on the way out (no destructors, no exit
// handlers), so a spinner thread that is still drawing cannot hold up or
// upset the end of a failed run. Only the driver ends the process.
[[noreturn]] void endProcess(int status);

}  // namespace zelk::driver
