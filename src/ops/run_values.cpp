/*
 * Holds the single process-wide RunValues and hands it out for reading or for writing.
 */
#include "ops/run_values.h"

namespace zelk::ops {

namespace {
RunValues g_values;
}

const RunValues& runValues() { return g_values; }
RunValues& mutableRunValues() { return g_values; }

}  // namespace zelk::ops
