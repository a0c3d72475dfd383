#include "ops/ownership.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/recording_runner.h"

namespace zelk::ops {
namespace {

using Argvs = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

TEST(Ownership, GetOwnerNameDropsOneLineFeed) {
    const struct {
        std::string output;
        std::string error;
        std::string owner;
    } cases[] = {
        {"zelk\n", "", "zelk"},
        {"zelk\n\n", "", "zelk\n"},
        {"zelk", "", "zelk"},
        {" zelk \n", "", " zelk "},
        {"stat: cannot statx '/opt/zelk': No such file or directory\n", "exit status 1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        test::RecordingRunner runner;
        runner.SetReply([&](const Command&) {
            return RunResult{c.output, c.error.empty() ? Error() : Error(c.error)};
        });
        test::LogCapture log;
        EXPECT_EQ(GetOwnerName("/opt/zelk"), c.owner);
        EXPECT_EQ(runner.Argvs(), (Argvs{{"stat", "-c", "%U", "/opt/zelk"}}));
        EXPECT_EQ(log.lines(), Lines{});
    }
}

TEST(Ownership, ChownAndChmodLogTheirLineThenRun) {
    const struct {
        std::function<Error()> op;
        std::vector<std::string> argv;
        std::string line;
    } cases[] = {
        {[] { return Own("/opt/zelk", "zelk", "zelk"); },
         {"chown", "-R", "zelk:zelk", "/opt/zelk"},
         "debug: Change of /opt/zelk folder to zelk:zelk"},
        {[] { return Permissions("/opt/zelk", "o-xr"); },
         {"chmod", "-R", "o-xr", "/opt/zelk"},
         "debug: Recursively change /opt/zelk folder's permissions to o-xr"},
        {[] { return SetPermissions("/opt/zelk", "o+xr"); },
         {"chmod", "o+xr", "/opt/zelk"},
         "debug: Change /opt/zelk folder's permissions to o+xr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        {
            test::RecordingRunner runner;
            test::LogCapture log;
            EXPECT_FALSE(c.op().failed());
            EXPECT_EQ(runner.Argvs(), Argvs{c.argv});
            EXPECT_EQ(log.lines(), Lines{c.line});
        }
        {
            test::RecordingRunner runner;
            runner.FailCall(c.argv[0], 1, "invalid user\n", "exit status 1");
            test::LogCapture log;
            EXPECT_EQ(c.op().text(), "exit status 1");
            EXPECT_EQ(runner.Argvs(), Argvs{c.argv});
            EXPECT_EQ(log.lines(), (Lines{c.line, "error: invalid user\n"}));
        }
    }
}

}  // namespace
}  // namespace zelk::ops
