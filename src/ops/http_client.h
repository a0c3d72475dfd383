#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "model/error.h"
#include "model/result.h"

namespace zelk::ops {

// Where a client's requests go.
enum class ProxyMode {
    kNone,         // straight to the server; the proxy variables are not read
    kGiven,        // through the client's own proxy address
    kEnvironment,  // as the standard variables say (https_proxy, no_proxy, ...)
};

struct HttpsClientSettings {
    bool verify = true;  // check the server's certificate (and an HTTPS proxy's)
    ProxyMode proxyMode = ProxyMode::kNone;
    std::string proxy;  // with kGiven
    // A telemetry request must never hold up the installer for long: an
    // unreachable or silent server costs at most these.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);
};

struct HttpResponse {
    // True once a status line came back, whatever the status; false when
    // the request ended without any response (no connection, no name, a
    // refused proxy or certificate, a bound hit, ...).
    bool received = false;
    long status = 0;
    std::string body;  // only when asked for
    // Why no response came, or why the body was cut short.
    Error error;
};

// A client for HTTPS GET requests.
class HttpsClient {
  public:
    explicit HttpsClient(HttpsClientSettings settings) : settings_(std::move(settings)) {}

    // Sends one GET request. The body is read only with read_body;
    // otherwise the transfer ends once the response's headers are in.
    HttpResponse Get(const std::string& url, bool read_body) const;

    const HttpsClientSettings& settings() const { return settings_; }

  private:
    HttpsClientSettings settings_;
};

// The telemetry proxy: none when "noproxy" is set, else "https_proxy" or
// else "http_proxy" (lower-case names only), which must parse as a URL; a
// value that does not is the error.
Result<std::optional<std::string>> getProxy();

// A client that goes through the proxy of getProxy, or straight to the
// server when there is none; with insecure, it skips certificate checks.
// An invalid proxy setting gives no client and the error.
Result<HttpsClient> HttpClient(bool insecure);

// A client that sends every request through proxy.
HttpsClient httpProxyClient(bool insecure, const std::string& proxy);

// The library's standard settings: certificates checked, the standard proxy
// variables obeyed.
HttpsClient StandardClient();

}  // namespace zelk::ops
