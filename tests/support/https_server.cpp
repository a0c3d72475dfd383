/*
 * Sets up the network side of sandboxed tests. It drives the openssl command line to make a
 * throwaway CA and a server certificate, and appends host mappings and the CA to the system files.
 * It also starts Python scripts from the source tree as background processes: an HTTPS server and
 * a CONNECT proxy. Each server gets a fresh temporary directory holding its JSON-lines request
 * log, its console log and a ready file, and its constructor blocks until that file appears.
 * Targets and Requests reread the request log on every call.
 */
#include "support/https_server.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/sandbox.h"

namespace zelk::test {

namespace fs = std::filesystem;

namespace {

// Sends both of openssl's output streams to log, and on a nonzero exit throws with the log's text,
// so the failing openssl message shows in the test's error.
void Openssl(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (SpawnAndWait(argv, "", log, log) != 0) throw std::runtime_error("openssl failed: " + Slurp(log));
}

// Append mode keeps the existing lines of /etc/hosts or the CA bundle; a file that cannot be
// opened throws instead of being skipped.
void Append(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::app | std::ios::binary);
    if (!file) throw std::runtime_error("cannot append to " + path.string());
    file << text;
}

// Each line must be a JSON object holding the string field first, and second when given; parse and
// at throw on a malformed line or a missing key. With second given,
// {"method":"CONNECT","target":"a:443"} becomes "CONNECT a:443". A log not yet written gives an
// empty list, since getline reads nothing from a stream that failed to open.
std::vector<std::string> ReadLog(const fs::path& log, const char* first, const char* second = nullptr) {
    std::vector<std::string> entries;
    std::ifstream file(log);
    std::string line;
    while (std::getline(file, line)) {
        auto j = nlohmann::json::parse(line);
        std::string entry = j.at(first).get<std::string>();
        if (second != nullptr) entry += " " + j.at(second).get<std::string>();
        entries.push_back(entry);
    }
    return entries;
}

// The counter gives each server of the process its own directory, zelk-https-1 and then
// zelk-https-2; remove_all first clears anything left under that name by an earlier process.
fs::path FreshDir(const char* prefix) {
    static int count = 0;
    fs::path dir = fs::temp_directory_path() / (prefix + std::to_string(++count));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

fs::path Script(const char* name) { return SourceDir() / "tests/net" / name; }

}  // namespace

TestCertificates MakeCertificates(const fs::path& dir, const std::vector<std::string>& hosts) {
    fs::create_directories(dir);
    TestCertificates certs{dir / "ca.crt", dir / "server.crt", dir / "server.key"};
    const fs::path ca_key = dir / "ca.key";
    const fs::path csr = dir / "server.csr";
    const fs::path ext = dir / "server.ext";
    const fs::path log = dir / "openssl.log";
    // Key options shared by both requests: a P-256 EC key, written without a passphrase (-nodes)
    // so the server can load it unattended.
    const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

    std::vector<std::string> ca = {"req",     "-x509",
                                   "-days",   "2",
                                   "-subj",   "/CN=Zelk Test CA",
                                   "-keyout", ca_key.string(),
                                   "-out",    certs.ca.string(),
                                   "-addext", "basicConstraints=critical,CA:TRUE",
                                   "-addext", "keyUsage=keyCertSign,cRLSign"};
    // Inserted after "req", which must stay the first argument as the subcommand name.
    ca.insert(ca.begin() + 1, ec_key.begin(), ec_key.end());
    Openssl(ca, log);

    // The subject names the first host only; hosts.at(0) throws std::out_of_range when hosts is
    // empty.
    std::vector<std::string> request = {"req",  "-subj",     "/CN=" + hosts.at(0), "-keyout", certs.key.string(),
                                        "-out", csr.string()};
    request.insert(request.begin() + 1, ec_key.begin(), ec_key.end());
    Openssl(request, log);

    std::string names;
    // Every host goes into the subject alternative names, the first included: {"a.test","b.test"}
    // gives "DNS:a.test,DNS:b.test".
    for (const auto& host : hosts) names += (names.empty() ? "DNS:" : ",DNS:") + host;
    Spit(ext, "subjectAltName=" + names + "\nextendedKeyUsage=serverAuth\n");
    // Signs the request with the CA key; -CAcreateserial makes a serial file, so the fresh
    // directory needs none beforehand.
    Openssl({"x509", "-req", "-days", "2", "-in", csr.string(), "-CA", certs.ca.string(), "-CAkey", ca_key.string(),
             "-CAcreateserial", "-extfile", ext.string(), "-out", certs.cert.string()},
            log);
    return certs;
}

void MapHost(const std::string& host, const std::string& address) { Append("/etc/hosts", address + " " + host + "\n"); }

void TrustCa(const fs::path& ca) { Append("/etc/ssl/certs/ca-certificates.crt", Slurp(ca)); }

HttpsServer::HttpsServer(const std::string& address, const TestCertificates& certs, const Options& options)
    : dir_(FreshDir("zelk-https-")) {
    // Indexed by the enum's underlying value, so this order must match Mode: kAnswer, kStall,
    // kCut, kSilent.
    static constexpr const char* kModes[] = {"answer", "stall", "cut", "silent"};
    const char* mode = kModes[static_cast<int>(options.mode)];
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/python3", Script("https_server.py").string(), "--bind", address, "--cert",
                                 certs.cert.string(), "--key", certs.key.string(), "--log",
                                 (dir_ / "requests.jsonl").string(), "--ready", (dir_ / "ready").string(), "--mode",
                                 mode, "--status", std::to_string(options.status), "--body", options.body},
        dir_ / "server.log");
    // Waits for the file named by --ready, so a test's first request does not race the server's
    // start-up.
    process_->WaitForFile(dir_ / "ready");
}

std::vector<std::string> HttpsServer::Targets() const { return ReadLog(dir_ / "requests.jsonl", "target"); }

ConnectProxy::ConnectProxy() : dir_(FreshDir("zelk-proxy-")) {
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/python3", Script("connect_proxy.py").string(), "--log",
                                 (dir_ / "requests.jsonl").string(), "--ready", (dir_ / "ready").string()},
        dir_ / "proxy.log");
    process_->WaitForFile(dir_ / "ready");
}

// Reads both method and target, joined by a space.
std::vector<std::string> ConnectProxy::Requests() const { return ReadLog(dir_ / "requests.jsonl", "method", "target"); }

}  // namespace zelk::test
