#pragma once

#include <string>

#include "model/error.h"

namespace zelk::driver {

struct FileContent {
    std::string content;
    Error error;  // "open <path>: <reason>" or "read <path>: <reason>"
};

// Reads a whole file.
FileContent readWholeFile(const std::string& path);

}  // namespace zelk::driver
