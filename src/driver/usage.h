#pragma once

#include <string_view>

namespace zelk::driver {

// The usage text: how to run the installer and the switches of each command.
// It is also the help of the global switches.
std::string_view UsageText();

// Writes the usage text to standard error.
void usage();

}  // namespace zelk::driver
