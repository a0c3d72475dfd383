#pragma once

#include "model/zelk.h"

namespace zelk::driver {

// Prints on standard output the block that shows an installation found on
// the host: "Found Zelk " and the installed version, then the record's
// owner, home, data and log directories, and an empty line.
void printZelkInfo(const model::ZELK& zelk);

}  // namespace zelk::driver
