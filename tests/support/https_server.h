#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/spawn.h"

namespace zelk::test {

// Helpers for tests that run in a sandbox with its own network namespace
// (zelk_test ... NET): stand-in HTTPS servers and an HTTP proxy on loopback
// addresses, host names mapped in /etc/hosts, a test CA in the system bundle.

// A CA and a server certificate for the given host names, made with the
// real openssl in dir.
struct TestCertificates {
    std::filesystem::path ca;
    std::filesystem::path cert;
    std::filesystem::path key;
};
TestCertificates MakeCertificates(const std::filesystem::path& dir, const std::vector<std::string>& hosts);

// Maps host to address in /etc/hosts.
void MapHost(const std::string& host, const std::string& address);

// Adds a CA certificate to the system's bundle, so that verifying clients
// accept the servers it signed.
void TrustCa(const std::filesystem::path& ca);

// tests/net/https_server.py on address:443.
class HttpsServer {
  public:
    enum class Mode { kAnswer, kStall, kCut, kSilent };
    struct Options {
        Mode mode = Mode::kAnswer;
        int status = 200;
        std::string body = "0";
    };

    HttpsServer(const std::string& address, const TestCertificates& certs, const Options& options);
    HttpsServer(const std::string& address, const TestCertificates& certs) : HttpsServer(address, certs, Options{}) {}

    // The target (path and query) of every request received, in order.
    std::vector<std::string> Targets() const;

  private:
    std::filesystem::path dir_;
    std::unique_ptr<BackgroundProcess> process_;
};

// tests/net/connect_proxy.py on 127.0.0.1:3128.
class ConnectProxy {
  public:
    ConnectProxy();
    static constexpr const char* kUrl = "http://127.0.0.1:3128";

    // "CONNECT host:port" for every request received, in order.
    std::vector<std::string> Requests() const;

  private:
    std::filesystem::path dir_;
    std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace zelk::test
