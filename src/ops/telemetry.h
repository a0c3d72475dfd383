#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/error.h"

namespace zelk::ops {

// The telemetry service. Events go to the first endpoint and, only when it
// gives no response at all, to the second.
inline constexpr std::string_view kFirstEndpointHost = "telemetry.norvalis.com";
inline constexpr std::string_view kSecondEndpointHost = "ping.norvalis.com";

// "https://<host>/n/p?" and "https://<host>/sed/ping?": the request URL is
// the endpoint followed by the query.
std::string FirstEndpoint();
std::string SecondEndpoint();

// One event: keys with their values, sent as the URL query.
using Event = std::map<std::string, std::vector<std::string>>;

// The events. Each sends only while the consent is on and a client exists,
// and never reports a failure: telemetry must not change the run.
void SendPing(const std::string& version);
void InstallSuccess();
void UpgradeSuccess(const std::string& version);
void UninstallSuccess(const std::string& version);
void InstallFailure(const Error& error, const std::string& message);
void UpgradeFailure(const std::string& version, const Error& error, const std::string& message);

// Adds the keys common to every event and sends it.
void sendPingData(Event event);

// Adds the size and the used space, in megabytes, of the file system that
// holds the directory named by the environment variable, from "df -m".
void appendDiskUsageMetrics(const std::string& variable, Event& event, const std::string& total_key,
                            const std::string& used_key);

// Adds memory and swap totals and use, in megabytes, from "free -m".
void appendMemoryMetrics(Event& event);

// The URL query of an event: keys in byte order, "key=value" pairs joined
// by "&", both in the form encoding ("+" for a blank, "%XX" for the rest
// but letters, digits and "-_.~").
std::string EncodeQuery(const Event& event);

// The "ping time:" text of a reply body of milliseconds since 1970 UTC:
// the instant in the local time zone as "2006-01-02 15:04:05.123 -0700 MST".
// A body that is not exactly a decimal integer counts as 0.
std::string PingTime(std::string_view body);

}  // namespace zelk::ops
