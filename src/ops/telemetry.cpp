/*
 * Builds telemetry events as maps from keys to lists of values, adds host and identity facts, and
 * sends each event as the query of one HTTPS GET. Each public event function fills in its own keys
 * and passes the map to sendPingData. sendPingData reads the shared TelemetryState, appends the
 * common keys plus disk and memory figures taken from df and free, encodes the query and tries the
 * first endpoint with the configured client. If that gives no response, it tries the second
 * endpoint with StandardClient. Failures along the way are only logged, so callers never see an
 * error. When debug logging is on, the reply body is also turned into a readable time by PingTime.
 */
#include "ops/telemetry.h"

#include <fmt/chrono.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "ops/files.h"
#include "ops/host_facts.h"
#include "ops/http_client.h"
#include "ops/installer_version.h"
#include "ops/local_time.h"
#include "ops/logger.h"
#include "ops/process.h"
#include "ops/telemetry_state.h"
#include "ops/utf8.h"

namespace zelk::ops {

namespace {

// The module value of the install, upgrade, uninstall and failure events; SendPing sets a module
// of its own.
constexpr const char* kModule = "17101";

// Appends rather than replaces, so a key added twice keeps both values and EncodeQuery emits a
// pair for each.
void Add(Event& event, std::string key, std::string value) { event[std::move(key)].push_back(std::move(value)); }

// The text split at every run of white space, as strings.Fields splits.
std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    // npos means the scan is between fields; otherwise start is the byte offset where the current
    // field began.
    std::size_t start = std::string_view::npos;
    for (std::size_t pos = 0; pos < text.size();) {
        // Steps by whole runes, so a multibyte character is never split and is tested by IsSpace
        // as one value.
        const Rune r = DecodeRune(text, pos);
        if (IsSpace(r.value)) {
            if (start != std::string_view::npos) fields.push_back(text.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += r.size;
    }
    // A field that runs to the end of the text has no trailing space to close it; for example, "
    // a bc" gives "a" and "bc".
    if (start != std::string_view::npos) fields.push_back(text.substr(start));
    return fields;
}

// The processors this process may run on, not all the host has.
int ProcessorCount() {
    cpu_set_t set;
    // When the affinity mask cannot be read, the online count is used instead, and 1 when that
    // fails too.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

// Example: "a b/c" becomes "a+b%2Fc"; each byte of a multibyte character is escaped on its own.
std::string QueryEscape(std::string_view text) {
    std::string out;
    for (char ch : text) {
        // Unsigned, so bytes from 0x80 up print as two hex digits rather than as a sign-extended
        // value.
        auto c = static_cast<unsigned char>(ch);
        if (IsAsciiAlnum(ch) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            fmt::format_to(std::back_inserter(out), "%{:02X}", c);
        }
    }
    return out;
}

// The body as a signed decimal number of milliseconds; beyond the 64-bit
// range it is the nearest end, anything else is 0.
long long ParseMillis(std::string_view text) {
    std::string_view digits = text;
    // from_chars accepts a leading '-' but not '+', so a '+' is stripped here, and "+-5" is
    // refused rather than read as negative.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.starts_with('-')) return 0;
    }
    long long value = 0;
    const char* end = digits.data() + digits.size();
    auto [stop, ec] = std::from_chars(digits.data(), end, value);
    // An empty body, or one with anything left unparsed such as "12ms", gives 0.
    if (digits.empty() || stop != end) return 0;
    // On overflow from_chars still consumes all the digits, so the sign picks the clamped end:
    // twenty 9s after '-' give the minimum.
    if (ec == std::errc::result_out_of_range) {
        return digits.starts_with('-') ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    }
    return ec == std::errc() ? value : 0;
}

}  // namespace

// The encoded query is appended directly after the trailing '?'.
std::string FirstEndpoint() { return "https://" + std::string(kFirstEndpointHost) + "/n/p?"; }
std::string SecondEndpoint() { return "https://" + std::string(kSecondEndpointHost) + "/sed/ping?"; }

void SendPing(const std::string& version) {
    Event event;
    Add(event, "module", "zelk");
    Add(event, "v", version);
    sendPingData(std::move(event));
}

void InstallSuccess() {
    Event event;
    Add(event, "error", "0");
    Add(event, "module", kModule);
    sendPingData(std::move(event));
}

void UpgradeSuccess(const std::string& version) {
    Event event;
    Add(event, "error", "0");
    // The upgrade key is "2" here and "3" in UpgradeFailure, alongside error "0" and "1".
    Add(event, "upgrade", "2");
    Add(event, "v", version);
    Add(event, "module", kModule);
    sendPingData(std::move(event));
}

void UninstallSuccess(const std::string& version) {
    Event event;
    Add(event, "error", "4");
    Add(event, "v", version);
    Add(event, "module", kModule);
    sendPingData(std::move(event));
}

void InstallFailure(const Error& error, const std::string& message) {
    Event event;
    Add(event, "error", "1");
    Add(event, "a", error.text());
    Add(event, "b", message);
    Add(event, "module", kModule);
    sendPingData(std::move(event));
}

void UpgradeFailure(const std::string& version, const Error& error, const std::string& message) {
    Event event;
    Add(event, "error", "1");
    Add(event, "upgrade", "3");
    Add(event, "v", version);
    Add(event, "a", error.text());
    Add(event, "b", message);
    Add(event, "module", kModule);
    sendPingData(std::move(event));
}

void sendPingData(Event event) {
    const TelemetryState& values = telemetryState();
    // Without consent or a client the event is dropped, and neither the environment nor df nor
    // free is consulted.
    if (!values.sendTelemetry || !values.client) return;
    auto& log = standardLogger();

    Add(event, "product", "Zelk");
    Add(event, "version", installerVersion());
    Add(event, "mid", values.deviceUid);
    Add(event, "g", values.zelkUid);
    Add(event, "language", Getenv("LANG"));
    Add(event, "os", hostFacts().osName);
    Add(event, "f", hostFacts().osVersion);
    Add(event, "c", std::to_string(ProcessorCount()));
    // Each of these adds its keys only when its command succeeds and its output parses; otherwise
    // the event goes without them.
    appendDiskUsageMetrics("NRVL_DATA", event, "d", "e");
    appendDiskUsageMetrics("NRVL_HOME", event, "h", "w");
    appendMemoryMetrics(event);

    // Encoded once, so both endpoints receive the identical query.
    const std::string query = EncodeQuery(event);
    const bool debug = log.GetLevel() >= Level::kDebug;
    std::string url = FirstEndpoint() + query;
    log.LogDebug("Reporting telemetry to: " + url);
    // Only a missing response triggers the fallback; a reply whose error is set still counts as
    // delivered and is only logged below under debug.
    HttpResponse response = values.client->Get(url, debug);
    if (!response.received) {
        url = SecondEndpoint() + query;
        log.LogDebug("Reporting telemetry to: " + url);
        // The fallback uses StandardClient, not the configured client.
        response = StandardClient().Get(url, debug);
        if (!response.received) {
            log.LogDebug(response.error.text());
            return;
        }
    }
    // The reply is used only for debug output, so nothing more happens without debug logging.
    if (!debug) return;
    if (response.error.failed()) log.LogDebug(response.error.text());
    log.LogDebug("ping time:" + PingTime(response.body));
}

void appendDiskUsageMetrics(const std::string& variable, Event& event, const std::string& total_key,
                            const std::string& used_key) {
    const std::string path = Getenv(variable);
    // An unset variable or a missing path skips these figures without any warning.
    if (path.empty() || !PathExists(path)) return;
    RunResult result = Run(Command{"df", {"-m", path}});
    auto& log = standardLogger();
    if (result.error.failed()) {
        log.LogWarning("Disk usage command 'df -m " + variable + "' failed. Output: " + result.output +
                       "Error: " + result.error.text());
        return;
    }
    // A header of seven words (the mount point's heading is two), then the
    // device, its size and its used space.
    std::vector<std::string_view> fields = Fields(result.output);
    // The header takes indices 0 to 6, the device 7, the size 8 and the used space 9, so ten
    // fields are the fewest that hold both numbers.
    if (fields.size() < 10) {
        log.LogWarning("Disk usage command 'df -m " + variable +
                       "' didn't return enough fields. Output: " + result.output);
        return;
    }
    Add(event, total_key, std::string(fields[8]));
    Add(event, used_key, std::string(fields[9]));
}

void appendMemoryMetrics(Event& event) {
    RunResult result = Run(Command{"free", {"-m"}});
    auto& log = standardLogger();
    if (result.error.failed()) {
        log.LogWarning("Memory usage command 'free -m' failed. Output:'" + result.output +
                       "'. Error: " + result.error.text());
        return;
    }
    // A header of six words, "Mem:" and its seven numbers, "Swap:" and its
    // total and used.
    std::vector<std::string_view> fields = Fields(result.output);
    // m and n take fields 7 and 8, s and u take fields 14 and 15, so sixteen fields are the fewest
    // that reach the last one.
    if (fields.size() < 16) {
        log.LogWarning("Memory usage command 'free -m' didn't return enough fields. Output:" + result.output);
        return;
    }
    Add(event, "m", std::string(fields[7]));
    Add(event, "n", std::string(fields[8]));
    Add(event, "s", std::string(fields[14]));
    Add(event, "u", std::string(fields[15]));
}

std::string EncodeQuery(const Event& event) {
    std::string query;
    // A key with two values yields two pairs, so a "v" key holding "1" and "2" gives "v=1&v=2"; an
    // empty event gives an empty query.
    for (const auto& [key, values] : event) {
        for (const auto& value : values) {
            if (!query.empty()) query += '&';
            query += QueryEscape(key);
            query += '=';
            query += QueryEscape(value);
        }
    }
    return query;
}

std::string PingTime(std::string_view body) {
    const long long millis = ParseMillis(body);
    // Whole seconds rounded down, so that a negative count keeps a
    // positive fraction.
    long long seconds = millis / 1000;
    long long fraction_ms = millis % 1000;
    // Example: -1500 ms gives -1 s and -500 ms, which are corrected to -2 s and 500 ms, 1.5 s
    // before the epoch.
    if (fraction_ms < 0) {
        seconds -= 1;
        fraction_ms += 1000;
    }
    // The same local tm supplies both the date and time and, at the end, the %z offset and %Z zone
    // name.
    const std::tm local = LocalTime(static_cast<std::time_t>(seconds));
    std::string text = fmt::format("{:%Y-%m-%d %H:%M:%S}", local);
    // Whole seconds get no fraction; otherwise trailing zeros are trimmed, so 120 ms prints ".12"
    // and 5 ms prints ".005".
    if (fraction_ms != 0) {
        std::string digits = fmt::format("{:03}", fraction_ms);
        while (digits.back() == '0') digits.pop_back();
        text += '.' + digits;
    }
    return text + fmt::format(" {:%z %Z}", local);
}

}  // namespace zelk::ops
