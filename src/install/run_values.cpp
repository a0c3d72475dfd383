/*
 * Holds one file-local RunValues; both accessors return references to that same object.
 */
#include "install/run_values.h"

namespace zelk::install {

namespace {
RunValues g_values;
}

const RunValues& runValues() { return g_values; }
RunValues& mutableRunValues() { return g_values; }

}  // namespace zelk::install
