#pragma once

namespace zelk::driver {

// Runs one installer command and returns the process exit status.
int Main(int argc, char** argv);

}  // namespace zelk::driver
