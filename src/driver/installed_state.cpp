#include "driver/installed_state.h"

#include <utility>

namespace zelk::driver {

namespace {
InstalledState g_state;
}

const InstalledState& installedState() { return g_state; }
void SetInstalledState(InstalledState state) { g_state = std::move(state); }

}  // namespace zelk::driver
