// The unit operations run nothing here: the recording runner answers for
// systemctl and rm, so the argv, order and log lines are checked exactly.
#include "ops/systemd.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/log_capture.h"
#include "support/recording_runner.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::ops {
namespace {

using Argvs = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

// Makes one call of one program fail. Calls are counted per program from 1, so {"systemctl", 2,
// ...} fails the second systemctl call of a case. output is what the program printed, and error is
// the text the operation is expected to return.
struct Failure {
    std::string program;
    int call;  // the program's n-th call, from 1
    std::string output;
    std::string error;
};

// One operation with its expected argvs, in the order run, and its expected log lines, each
// prefixed by level.
struct Case {
    std::string name;
    std::function<Error()> op;
    std::vector<Failure> failures;
    Argvs argvs;
    Lines log;
    std::string error;  // "" = success
};

// The runner and capture are fresh for each case, so per-program call counts and logged lines
// start from zero. The failures are registered before op runs.
void Check(const Case& c) {
    SCOPED_TRACE(c.name);
    test::RecordingRunner runner;
    for (const auto& f : c.failures) runner.FailCall(f.program, f.call, f.output, f.error);
    test::LogCapture log;
    Error err = c.op();
    EXPECT_EQ(runner.Argvs(), c.argvs);
    EXPECT_EQ(log.lines(), c.log);
    // An empty expected error means the operation must both report success and carry empty text.
    EXPECT_EQ(err.failed(), !c.error.empty());
    EXPECT_EQ(err.text(), c.error);
}

const std::string kUnit = "launcher_vk.service";

// A failure's output is logged at error level exactly as printed, trailing newline included. When
// the program is missing, the output is empty, so the error line is just "error: ". Enable's
// failure adds the error text and a manual hint around the output. RemoveFile logs nothing on
// success.
TEST(Systemd, SingleProgramOperations) {
    const Case cases[] = {
        {"reload", [] { return ReloadSystemd(); }, {}, {{"systemctl", "daemon-reload"}}, {}, ""},
        {"reload fails",
         [] { return ReloadSystemd(); },
         {{"systemctl", 1, "Access denied\n", "exit status 1"}},
         {{"systemctl", "daemon-reload"}},
         {"error: Access denied\n"},
         "exit status 1"},
        {"enable",
         [] { return EnableSystemctlService(kUnit); },
         {},
         {{"systemctl", "enable", kUnit}},
         {"debug: Enabling systemctl launcher_vk.service"},
         ""},
        {"enable fails: error text, output, then the manual hint",
         [] { return EnableSystemctlService(kUnit); },
         {{"systemctl", 1, "Unit file launcher_vk.service does not exist.\n", "exit status 1"}},
         {{"systemctl", "enable", kUnit}},
         {"debug: Enabling systemctl launcher_vk.service", "error: exit status 1",
          "error: Unit file launcher_vk.service does not exist.\n",
          "error: Failed to execute \"systemctl enable launcher_vk.service\". Please follow the document to execute "
          "command manually for service to start automatically after reboot."},
         "exit status 1"},
        {"restart",
         [] { return RestartService("rabbitmq-server.service"); },
         {},
         {{"systemctl", "restart", "rabbitmq-server.service"}},
         {"info: Restarting rabbitmq-server.service"},
         ""},
        {"restart fails",
         [] { return RestartService("rabbitmq-server.service"); },
         {{"systemctl", 1, "Job failed.\n", "exit status 1"}},
         {{"systemctl", "restart", "rabbitmq-server.service"}},
         {"info: Restarting rabbitmq-server.service", "error: Job failed.\n"},
         "exit status 1"},
        {"disable",
         [] { return DisableService(kUnit); },
         {},
         {{"systemctl", "disable", kUnit}},
         {"info: Disabling launcher_vk.service"},
         ""},
        {"missing systemctl: the output line is empty",
         [] { return DisableService(kUnit); },
         {{"systemctl", 1, "", "exec: \"systemctl\": executable file not found in $PATH"}},
         {{"systemctl", "disable", kUnit}},
         {"info: Disabling launcher_vk.service", "error: "},
         "exec: \"systemctl\": executable file not found in $PATH"},
        {"remove file",
         [] { return RemoveFile("/lib/systemd/system/x.service"); },
         {},
         {{"rm", "-f", "/lib/systemd/system/x.service"}},
         {},
         ""},
        {"remove file fails",
         [] { return RemoveFile("/lib/systemd/system/x.service"); },
         {{"rm", 1, "rm: cannot remove\n", "exit status 1"}},
         {{"rm", "-f", "/lib/systemd/system/x.service"}},
         {"error: rm: cannot remove\n"},
         "exit status 1"},
    };
    for (const auto& c : cases) Check(c);
}

// The restart always comes first, and the boot flag picks enable or disable. A failed restart ends
// the operation before the boot setting is touched. Failure 2 hits the enable, and only its output
// is logged, without the Enabling line or hint that EnableSystemctlService writes.
TEST(Systemd, StartRestartsThenSetsTheBootSetting) {
    const Case cases[] = {
        {"enabled at boot",
         [] { return StartService(kUnit, true); },
         {},
         {{"systemctl", "restart", kUnit}, {"systemctl", "enable", kUnit}},
         {"info: Starting launcher_vk.service"},
         ""},
        {"disabled at boot",
         [] { return StartService(kUnit, false); },
         {},
         {{"systemctl", "restart", kUnit}, {"systemctl", "disable", kUnit}},
         {"info: Starting launcher_vk.service"},
         ""},
        {"failed restart leaves the boot setting alone",
         [] { return StartService(kUnit, true); },
         {{"systemctl", 1, "Job for launcher_vk.service failed.\n", "exit status 1"}},
         {{"systemctl", "restart", kUnit}},
         {"info: Starting launcher_vk.service", "error: Job for launcher_vk.service failed.\n"},
         "exit status 1"},
        {"failed enable",
         [] { return StartService(kUnit, true); },
         {{"systemctl", 2, "Failed to enable.\n", "exit status 1"}},
         {{"systemctl", "restart", kUnit}, {"systemctl", "enable", kUnit}},
         {"info: Starting launcher_vk.service", "error: Failed to enable.\n"},
         "exit status 1"},
    };
    for (const auto& c : cases) Check(c);
}

// A stop whose output says the unit is not loaded, with exit status 5, counts as success and logs
// no error line. Other failures, including a killed systemctl, are returned with their error text.
TEST(Systemd, StopTreatsAnUnknownUnitAsStopped) {
    const Case cases[] = {
        {"stopped",
         [] { return StopService(kUnit); },
         {},
         {{"systemctl", "stop", kUnit}},
         {"info: Stopping launcher_vk.service"},
         ""},
        {"not loaded",
         [] { return StopService(kUnit); },
         {{"systemctl", 1, "Failed to stop launcher_vk.service: Unit launcher_vk.service not loaded.\n",
           "exit status 5"}},
         {{"systemctl", "stop", kUnit}},
         {"info: Stopping launcher_vk.service"},
         ""},
        {"other failure",
         [] { return StopService(kUnit); },
         {{"systemctl", 1, "Failed to stop launcher_vk.service: Access denied\n", "exit status 1"}},
         {{"systemctl", "stop", kUnit}},
         {"info: Stopping launcher_vk.service", "error: Failed to stop launcher_vk.service: Access denied\n"},
         "exit status 1"},
        {"killed",
         [] { return StopService(kUnit); },
         {{"systemctl", 1, "", "signal: killed"}},
         {{"systemctl", "stop", kUnit}},
         {"info: Stopping launcher_vk.service", "error: "},
         "signal: killed"},
    };
    for (const auto& c : cases) Check(c);
}

TEST(Systemd, StopAndRemoveService) {
    // The unit file's presence is checked on disk, not through the runner (no such call appears in
    // the argvs), so the cases need real paths.
    test::TempDir dir;
    // present is created below; absent is never written.
    const std::string present = dir / "launcher_vk.service";
    const std::string absent = dir / "gone.service";
    test::Spit(present, "[Unit]\n");
    // Fails the first systemctl call, which in every case here is the stop.
    const Failure stop_fails{"systemctl", 1, "Access denied\n", "exit status 1"};

    // Whether the unit file exists decides the path. If it is absent, only the stop runs, "already
    // removed" is logged, and a failed stop still ends in success. If it is present, a failed stop
    // ends the operation unless the unit is not loaded. A failed disable keeps the file, and a
    // failed rm is returned.
    const Case cases[] = {
        {"everything succeeds: stop, disable, rm",
         [&] { return StopAndRemoveService(kUnit, present); },
         {},
         {{"systemctl", "stop", kUnit}, {"systemctl", "disable", kUnit}, {"rm", "-f", present}},
         {"info: Stopping launcher_vk.service", "info: Disabling launcher_vk.service"},
         ""},
        {"unit file absent: stopped, nothing else",
         [&] { return StopAndRemoveService(kUnit, absent); },
         {},
         {{"systemctl", "stop", kUnit}},
         {"info: Stopping launcher_vk.service", "info: launcher_vk.service was already removed."},
         ""},
        {"unit file absent and stop fails: still success",
         [&] { return StopAndRemoveService(kUnit, absent); },
         {stop_fails},
         {{"systemctl", "stop", kUnit}},
         {"info: Stopping launcher_vk.service", "error: Access denied\n",
          "info: launcher_vk.service was already removed."},
         ""},
        {"unit file under a missing directory counts as absent",
         [&] { return StopAndRemoveService(kUnit, present + "/x"); },
         {},
         {{"systemctl", "stop", kUnit}},
         {"info: Stopping launcher_vk.service", "info: launcher_vk.service was already removed."},
         ""},
        {"stop fails: its error, nothing disabled or removed",
         [&] { return StopAndRemoveService(kUnit, present); },
         {stop_fails},
         {{"systemctl", "stop", kUnit}},
         {"info: Stopping launcher_vk.service", "error: Access denied\n"},
         "exit status 1"},
        {"not loaded but file present: disabled and removed",
         [&] { return StopAndRemoveService(kUnit, present); },
         {{"systemctl", 1, "Unit launcher_vk.service not loaded.\n", "exit status 5"}},
         {{"systemctl", "stop", kUnit}, {"systemctl", "disable", kUnit}, {"rm", "-f", present}},
         {"info: Stopping launcher_vk.service", "info: Disabling launcher_vk.service"},
         ""},
        {"disable fails: the file stays",
         [&] { return StopAndRemoveService(kUnit, present); },
         {{"systemctl", 2, "Failed to disable\n", "exit status 1"}},
         {{"systemctl", "stop", kUnit}, {"systemctl", "disable", kUnit}},
         {"info: Stopping launcher_vk.service", "info: Disabling launcher_vk.service", "error: Failed to disable\n"},
         "exit status 1"},
        {"rm fails",
         [&] { return StopAndRemoveService(kUnit, present); },
         {{"rm", 1, "rm: cannot remove\n", "exit status 1"}},
         {{"systemctl", "stop", kUnit}, {"systemctl", "disable", kUnit}, {"rm", "-f", present}},
         {"info: Stopping launcher_vk.service", "info: Disabling launcher_vk.service", "error: rm: cannot remove\n"},
         "exit status 1"},
    };
    for (const auto& c : cases) Check(c);
}

}  // namespace
}  // namespace zelk::ops
