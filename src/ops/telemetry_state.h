#pragma once

#include <optional>
#include <string>

#include "ops/http_client.h"

namespace zelk::ops {

// Who is reporting and whether telemetry may be sent, for the whole run.
struct TelemetryState {
    std::string zelkUid;    // installation identifier
    std::string deviceUid;  // host identifier
    bool sendTelemetry = false;
    std::optional<HttpsClient> client;  // none: nothing is sent
};

const TelemetryState& telemetryState();

// The product info start-up: the identifiers loaded or made anew.
void SetProductIdentity(std::string zelkUid, std::string deviceUid);
// The product info start-up, the consent prompt and the removal flow.
void SetSendTelemetry(bool send);
// The product info start-up.
void SetTelemetryClient(std::optional<HttpsClient> client);

}  // namespace zelk::ops
