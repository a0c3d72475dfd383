#pragma once

#include <string_view>

#include "model/error.h"

namespace zelk::driver {

// The failure of a file operation in the form "open <path>: permission
// denied": the operation, the path and the system's reason in lower case.
Error fileError(std::string_view operation, std::string_view path, int err);

}  // namespace zelk::driver
