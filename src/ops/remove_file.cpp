/*
 * Removes a file by running rm -f through the shared logged runner.
 */
#include "ops/remove_file.h"

#include "ops/process.h"

namespace zelk::ops {

Error RemoveFile(const std::string& path) { return RunLogged({"rm", {"-f", path}}); }

}  // namespace zelk::ops
