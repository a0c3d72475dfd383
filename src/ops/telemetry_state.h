#pragma once

#include <memory>
#include <string>

namespace zelk::ops {

class HttpsClient;

// Who is reporting and whether telemetry may be sent, for the whole run.
struct TelemetryState {
    std::string zelkUid;    // installation identifier
    std::string deviceUid;  // host identifier
    bool sendTelemetry = false;
    std::shared_ptr<const HttpsClient> client;  // none: nothing is sent
};

const TelemetryState& telemetryState();

// The product info start-up: the identifiers loaded or made anew.
void SetProductIdentity(std::string zelkUid, std::string deviceUid);
// The product info start-up, the consent prompt and the removal flow.
void SetSendTelemetry(bool send);
// The product info start-up.
void SetTelemetryClient(std::shared_ptr<const HttpsClient> client);

}  // namespace zelk::ops
