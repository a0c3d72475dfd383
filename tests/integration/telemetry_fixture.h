// Shared set-up of the telemetry tests that run in a sandbox with its own
// network: both endpoint host names on loopback addresses (the first on
// 127.0.0.1, the second on 127.0.0.2), a test CA that the system trusts,
// and the run values an event reads.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <string>

#include "ops/host_facts.h"
#include "ops/http_client.h"
#include "ops/installer_version.h"
#include "ops/telemetry.h"
#include "ops/telemetry_state.h"
#include "support/https_server.h"
#include "support/run_values.h"

namespace zelk::ops {

inline constexpr const char* kFirstAddress = "127.0.0.1";
inline constexpr const char* kSecondAddress = "127.0.0.2";
inline constexpr const char* kZelkUid = "6f1c3b9e-0d2a-4c55-9a4e-2b7d8c1e5f60";
inline constexpr const char* kDeviceUid = "1ad1e21586b3f36ff963454f562d47fd";

class TelemetryNetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        certs_ =
            test::MakeCertificates("/root/certs", {std::string(kFirstEndpointHost), std::string(kSecondEndpointHost)});
        test::TrustCa(certs_.ca);
        test::MapHost(std::string(kFirstEndpointHost), kFirstAddress);
        test::MapHost(std::string(kSecondEndpointHost), kSecondAddress);
        for (const char* name : {"noproxy", "https_proxy", "http_proxy", "NRVL_DATA", "NRVL_HOME"}) ::unsetenv(name);
        ::setenv("LANG", "en_US.UTF-8", 1);
        ::setenv("TZ", "UTC", 1);
        ::tzset();

        test::ResetRunValues();
        SetInstallerVersion("3.2.0");
        SetProductIdentity(kZelkUid, kDeviceUid);
        SetHostFacts({.osName = "Ubuntu", .osVersion = "18.04.6 LTS (Bionic Beaver)"});
        SetSendTelemetry(true);
        SetTelemetryClient(*HttpClient(false));
    }
    void TearDown() override { test::ResetRunValues(); }

    // The processors this process may use, the value of key "c".
    static std::string Processors() {
        cpu_set_t set;
        sched_getaffinity(0, sizeof set, &set);
        return std::to_string(CPU_COUNT(&set));
    }

    test::TestCertificates certs_;
};

}  // namespace zelk::ops
