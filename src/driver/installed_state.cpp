/*
 * Keeps one file-local InstalledState that start-up replaces whole by move and later code reads by
 * reference; installedZelk copies its home, data, log and owner fields into a fresh record.
 */
#include "driver/installed_state.h"

#include <utility>

namespace zelk::driver {

namespace {
InstalledState g_state;
}

const InstalledState& installedState() { return g_state; }
model::ZELK installedZelk() {
    model::ZELK zelk;
    zelk.Home = g_state.installedHome;
    zelk.Data = g_state.installedData;
    zelk.Log = g_state.installedLog;
    zelk.Owner = g_state.installedOwner;
    return zelk;
}

void SetInstalledState(InstalledState state) { g_state = std::move(state); }

}  // namespace zelk::driver
