/*
 * Removes the product's lines from an environment file by filtering with
 * ops::IsProductEnvironmentLine.
 */
#include "driver/zelk_env_vars.h"

#include "ops/environment_lines.h"

namespace zelk::driver {

Error removeZelkEnvVars(const std::string& path) {
    return ops::RemoveEnvironmentLines(path, ops::IsProductEnvironmentLine);
}

}  // namespace zelk::driver
