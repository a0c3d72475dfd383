#pragma once

#include <string>

#include "model/error.h"

namespace zelk::driver {

// Rewrites a file of environment lines without the product's: every line
// that begins with "NRVL_", "ZELK" or "NORVALIS_LOCAL_REPOSITORY" (compared
// as written, so an indented or commented line stays). Kept lines, empty ones
// included, are written back each with one "\n" ("\r\n" becomes "\n")
// through ops::ReplaceFileAtomically, so the file keeps its owner and mode
// and a failed write leaves it whole. Logs nothing. Returns the open, read or
// write failure; a file that cannot be opened or read whole (a line of more
// than ops::kMaxLineBytes bytes included) is left as it was.
Error removeZelkEnvVars(const std::string& path);

}  // namespace zelk::driver
