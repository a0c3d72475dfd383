#pragma once

#include <string>
#include <string_view>

#include "model/error.h"

namespace zelk::ops {

// The system's reason for errno err in lower case ("no such file or
// directory"), the wording of every error text the operations return.
std::string SystemReason(int err);

// "<op> <path>: <reason>", for example "open /etc/environment: permission
// denied": the failure of one system call on one path.
Error PathError(std::string_view op, std::string_view path, int err);

}  // namespace zelk::ops
