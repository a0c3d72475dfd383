/*
 * Holds one run-wide RunValues instance behind a read accessor and a write accessor.
 */
#include "driver/run_values.h"

namespace zelk::driver {

namespace {
RunValues g_values;
}

const RunValues& runValues() { return g_values; }
RunValues& mutableRunValues() { return g_values; }

}  // namespace zelk::driver
