#pragma once

namespace zelk::test {

// Puts every run value store of the system back to its start-of-run state,
// so that one case's values never reach the next.
void ResetRunValues();

}  // namespace zelk::test
