#pragma once

namespace zelk::driver {

// Runs the installer: the start-up of each part in its fixed order, the
// banner, the command line, the command's flow, the total time and the copy
// of the run log file. Ends the process, with status 0 after a flow or
// earlier wherever a step ends the run.
[[noreturn]] void Main(int argc, char** argv);

}  // namespace zelk::driver
