#pragma once

#include <sys/types.h>

#include <string>

#include "model/error.h"

namespace zelk::ops {

// Makes the directory path together with any missing parents, each with
// mode less the file-creation mask. A directory that exists
// already, parents included, is left as it is (mode and owner) and is no
// failure; any other entry at one of the paths is ("mkdir <path>: not a
// directory"). Directories made before a failure stay. Logs nothing.
Error MkdirAll(const std::string& path, mode_t mode);

}  // namespace zelk::ops
