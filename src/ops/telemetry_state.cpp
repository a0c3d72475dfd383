/*
 * Holds the process's single telemetry state: start-up code sets the identifiers, consent and
 * client, and sendPingData reads them.
 */
#include "ops/telemetry_state.h"

#include <utility>

namespace zelk::ops {

namespace {
// Starts with consent off and no client, so nothing is sent before the setters run.
TelemetryState g_state;
}

const TelemetryState& telemetryState() { return g_state; }

void SetProductIdentity(std::string zelkUid, std::string deviceUid) {
    g_state.zelkUid = std::move(zelkUid);
    g_state.deviceUid = std::move(deviceUid);
}

void SetSendTelemetry(bool send) { g_state.sendTelemetry = send; }

void SetTelemetryClient(std::optional<HttpsClient> client) { g_state.client = std::move(client); }

}  // namespace zelk::ops
