/*
 * Sends HTTPS GET requests through libcurl and decides which proxy, if any, they go through. Get
 * makes a fresh easy handle for each request. It points the header and body callbacks at one
 * Transfer, which records the last status line and whether the final header block ended, and turns
 * libcurl's result plus that state into an HttpResponse. getProxy reads the proxy variables and
 * holds the value to CheckUrl's grammar, quoting errors through Redacted. HttpClient and
 * httpProxyClient turn that into client settings.
 */
#include "ops/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "ops/ascii.h"
#include "ops/logger.h"
#include "ops/process.h"
#include "ops/quote.h"

namespace zelk::ops {

namespace {

// Every "%" must start a two-digit hex escape.
Error CheckEscapes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        // A "%" with fewer than two characters after it fails too; substr clips the quoted text,
        // so "ab%4" reports "%4".
        if (i + 2 >= text.size() || !IsAsciiHexDigit(text[i + 1]) || !IsAsciiHexDigit(text[i + 2])) {
            return Error("invalid URL escape " + Quote(text.substr(i, 3)));
        }
    }
    return Error();
}

// ":" and digits, or nothing.
bool ValidOptionalPort(std::string_view port) {
    if (port.empty()) return true;
    if (port[0] != ':') return false;
    for (char c : port.substr(1)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

Error CheckHost(std::string_view host) {
    // A bracketed host's port is whatever follows its last "]": "[::1]:8080" checks ":8080",
    // "[::1]" checks "".
    if (host.starts_with('[')) {
        std::size_t close = host.rfind(']');
        if (close == std::string_view::npos) return Error("missing ']' in host");
        std::string_view port = host.substr(close + 1);
        if (!ValidOptionalPort(port)) return Error("invalid port " + Quote(port) + " after host");
    } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        std::string_view port = host.substr(colon);
        if (!ValidOptionalPort(port)) return Error("invalid port " + Quote(port) + " after host");
    }
    constexpr std::string_view kAllowed = "!$&'()*+,;=:[]<>\"-_.~%";
    for (char c : host) {
        // Bytes 0x80 and above pass unchecked; only ASCII is held to the allowed set.
        if (static_cast<unsigned char>(c) < 0x80 && !IsAsciiAlnum(c) && kAllowed.find(c) == std::string_view::npos) {
            return Error("invalid character " + Quote(std::string_view(&c, 1)) + " in host name");
        }
    }
    // Escapes are checked last, so a bad character is reported before a bad escape.
    return CheckEscapes(host);
}

Error CheckUserinfo(std::string_view userinfo) {
    constexpr std::string_view kAllowed = "-._:~!$&'()*+,;=%@";
    for (char c : userinfo) {
        if (static_cast<unsigned char>(c) < 0x80 && !IsAsciiAlnum(c) && kAllowed.find(c) == std::string_view::npos) {
            return Error("net/url: invalid userinfo");
        }
    }
    return CheckEscapes(userinfo);
}

// The URL grammar that proxy settings are held to: a scheme, an authority
// with a numeric port, well-formed escapes, no control characters. What
// this refuses, proxies would refuse anyway, only later and less clearly;
// "10.0.0.1:3128" without a scheme is the common mistake.
Error CheckUrl(std::string_view raw) {
    // Control characters anywhere, the fragment included, fail before any splitting.
    if (std::any_of(raw.begin(), raw.end(), IsAsciiControl)) return Error("net/url: invalid control character in URL");
    std::string_view rest = raw;
    // The fragment is cut off first so that a "#" part is never read as path or authority; its
    // escapes are still checked.
    if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        if (Error err = CheckEscapes(rest.substr(hash + 1)); err.failed()) return err;
        rest = rest.substr(0, hash);
    }
    // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    std::string_view scheme;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (IsAsciiLetter(c)) continue;
        if ((IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
        if (c == ':') {
            // ":foo" has a colon but no scheme before it.
            if (i == 0) return Error("missing protocol scheme");
            scheme = rest.substr(0, i);
            rest.remove_prefix(i + 1);
        }
        break;
    }
    // From here on the query is neither split further nor escape-checked.
    if (std::size_t query = rest.find('?'); query != std::string_view::npos) rest = rest.substr(0, query);
    if (!rest.starts_with('/')) {
        // With a scheme and no "/" the rest is opaque and accepted without an escape check.
        if (!scheme.empty()) return Error();  // opaque, as in "mailto:x"
        std::string_view segment = rest.substr(0, rest.find('/'));
        if (segment.find(':') != std::string_view::npos) {
            return Error("first path segment in URL cannot contain colon");
        }
    }
    if ((!scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // The last "@" splits userinfo from host, so "u:p@ss@host" checks "u:p@ss" as userinfo,
        // which may hold "@".
        std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            if (Error err = CheckUserinfo(authority.substr(0, at)); err.failed()) return err;
        }
        if (Error err = CheckHost(at == std::string_view::npos ? authority : authority.substr(at + 1)); err.failed()) {
            return err;
        }
    }
    // Whatever is left after the authority is the path, whose escapes are checked here.
    return CheckEscapes(rest);
}

// The URL with the password of its user information, if any, replaced by
// "xxxxx": proxy settings often carry one, and error texts get logged.
std::string Redacted(std::string_view url) {
    std::size_t start = url.find("://");
    if (start == std::string_view::npos) return std::string(url);
    start += 3;
    // The authority runs from after "://" to the first "/" or the end.
    const std::size_t end = std::min(url.find('/', start), url.size());
    const std::size_t at = url.substr(0, end).rfind('@');
    // An "@" before the authority, or none, leaves nothing to hide.
    if (at == std::string_view::npos || at < start) return std::string(url);
    const std::size_t colon = url.substr(0, at).find(':', start);
    if (colon == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, colon + 1)) + "xxxxx" + std::string(url.substr(at));
}

// Shared by both callbacks through libcurl's user pointer; it lives on Get's stack for the whole
// transfer.
struct Transfer {
    bool read_body = false;
    long last_status = 0;  // of the status line being read
    bool headers_done = false;
    std::string body;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        std::size_t blank = line.find(' ');
        // strtol reads the digits after the first blank: "HTTP/1.1 204 No Content" gives 204. Each
        // status line overwrites the last.
        if (blank != std::string_view::npos) transfer->last_status = std::strtol(line.data() + blank + 1, nullptr, 10);
    } else if ((line == "\r\n" || line == "\n") && transfer->last_status >= 200) {
        // Only the blank line after a status of 200 or more marks the final headers, so the block
        // after a "100 Continue" does not count. Returning 0 makes libcurl stop with
        // CURLE_WRITE_ERROR, which Get expects.
        transfer->headers_done = true;
        // Without the body the response is complete here: end the transfer
        // rather than wait for a body nobody reads.
        if (!transfer->read_body) return 0;
    }
    // Returning the full length tells libcurl the line was taken and the transfer goes on.
    return line.size();
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // Each chunk is appended whole; returning the full count keeps the transfer going.
    transfer->body.append(data, size * count);
    return size * count;
}

// Owns one handle and cleans it up on every return path of Get. curl_easy_init can give null,
// which Get checks.
struct EasyHandle {
    CURL* curl = curl_easy_init();
    ~EasyHandle() {
        if (curl != nullptr) curl_easy_cleanup(curl);
    }
};

}  // namespace

// Transfer and error_text must outlive curl_easy_perform, because libcurl writes into them through
// the pointers set below.
HttpResponse HttpsClient::Get(const std::string& url, bool read_body) const {
    EasyHandle handle;
    if (handle.curl == nullptr) return {false, 0, "", Error("cannot start an HTTP transfer")};
    CURL* curl = handle.curl;
    Transfer transfer;
    transfer.read_body = read_body;
    // Empty at the start, so a buffer still empty after a failure falls back to
    // curl_easy_strerror.
    char error_text[CURL_ERROR_SIZE] = "";

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Keeps a proxy's CONNECT reply and its blank line out of OnHeader. Otherwise that reply would
    // mark the headers done before the server answers.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.requestTimeout.count()));
    const long verify = settings_.verify ? 1L : 0L;
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, verify);
    // For VERIFYHOST, 2 checks the name in the certificate and 0 turns the check off.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, settings_.verify ? 2L : 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, settings_.verify ? 2L : 0L);
    // kEnvironment sets no proxy, which leaves libcurl to read the proxy variables itself.
    switch (settings_.proxyMode) {
        case ProxyMode::kNone:
            curl_easy_setopt(curl, CURLOPT_PROXY, "");  // "" also ignores the variables
            break;
        case ProxyMode::kGiven:
            curl_easy_setopt(curl, CURLOPT_PROXY, settings_.proxy.c_str());
            curl_easy_setopt(curl, CURLOPT_NOPROXY, "");  // no_proxy does not apply to it
            break;
        case ProxyMode::kEnvironment:
            break;
    }

    CURLcode code = curl_easy_perform(curl);
    HttpResponse response;
    // The code is read even after a failure; it stays 0 when no status came.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // A status line alone is no response: the answer counts only once its
    // headers are complete.
    response.received = transfer.headers_done;
    response.body = std::move(transfer.body);
    // OnHeader's deliberate stop shows up as CURLE_WRITE_ERROR. It counts as success only with the
    // headers done and no body wanted, so any other write error is still reported.
    const bool stopped_after_headers = code == CURLE_WRITE_ERROR && transfer.headers_done && !read_body;
    if (code != CURLE_OK && !stopped_after_headers) {
        response.error = Error(error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
    } else if (!transfer.headers_done) {
        response.error = Error("unexpected EOF");
    }
    return response;
}

Result<std::optional<std::string>> getProxy() {
    const std::optional<std::string> none;
    // Any non-empty "noproxy" turns the proxy off before the other variables are read.
    if (!Getenv("noproxy").empty()) return none;
    std::string proxy = Getenv("https_proxy");
    // "https_proxy" wins; "http_proxy" is read only when it is empty.
    if (proxy.empty()) proxy = Getenv("http_proxy");
    if (proxy.empty()) return none;
    // The quoted value has its password replaced, since this text is logged.
    if (Error err = CheckUrl(proxy); err.failed()) return Error("parse " + Quote(Redacted(proxy)) + ": " + err.text());
    return std::optional(std::move(proxy));
}

Result<HttpsClient> HttpClient(bool insecure) {
    Result<std::optional<std::string>> proxy = getProxy();
    // An invalid setting is logged at debug level and gives no client.
    if (!proxy) {
        auto& log = standardLogger();
        log.LogDebug("Detected invalid proxy, check the https_proxy and http_proxy env vars");
        log.LogDebug(proxy.error().text());
        return proxy.error();
    }
    // A proxy value goes to httpProxyClient (kGiven); none gives kNone, so libcurl does not read
    // the variables either.
    if (*proxy) return httpProxyClient(insecure, **proxy);
    return HttpsClient(HttpsClientSettings{.verify = !insecure});
}

HttpsClient httpProxyClient(bool insecure, const std::string& proxy) {
    return HttpsClient(HttpsClientSettings{.verify = !insecure, .proxyMode = ProxyMode::kGiven, .proxy = proxy});
}

// verify keeps its default of true.
HttpsClient StandardClient() { return HttpsClient(HttpsClientSettings{.proxyMode = ProxyMode::kEnvironment}); }

}  // namespace zelk::ops
