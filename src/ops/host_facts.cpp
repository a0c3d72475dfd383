/*
 * Keeps one process-wide HostFacts: SetHostFacts replaces it whole, hostFacts reads it.
 */
#include "ops/host_facts.h"

#include <utility>

namespace zelk::ops {

namespace {
HostFacts g_facts;
}

const HostFacts& hostFacts() { return g_facts; }
void SetHostFacts(HostFacts facts) { g_facts = std::move(facts); }

}  // namespace zelk::ops
