// The product's own bound on a telemetry request, against a server that
// accepts the connection and never says a word: about ten seconds, hence
// the "slow" label.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/recording_runner.h"
#include "telemetry_fixture.h"

namespace zelk::ops {
namespace {

using ::testing::SizeIs;
using Server = test::HttpsServer;

TEST_F(TelemetryNetTest, SilentFirstEndpointIsGivenUpAfterTheConnectionBound) {
    Server silent(kFirstAddress, certs_, {.mode = Server::Mode::kSilent});
    Server second(kSecondAddress, certs_);
    test::RecordingRunner runner;  // no df or free needed here
    const auto start = std::chrono::steady_clock::now();
    InstallSuccess();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_THAT(second.Targets(), SizeIs(1));
    // The connection bound ended it, whatever the load, not the longer
    // request bound.
    EXPECT_GE(elapsed, std::chrono::milliseconds(9500));
    EXPECT_LT(elapsed, HttpsClientSettings{}.requestTimeout);
}

}  // namespace
}  // namespace zelk::ops
