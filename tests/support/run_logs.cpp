/*
 * Lists, reads, removes and masks the installer's run logs in a sandbox directory, picking them
 * out by the ".log" extension. OneRunLog builds on RunLogs and RunLogText, and calling
 * RemoveRunLogs before a run leaves only that run's log for OneRunLog to find.
 */
#include "support/run_logs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/pattern.h"

namespace zelk::test {

namespace fs = std::filesystem;

std::vector<std::string> RunLogs(const Sandbox& sandbox, std::string_view dir) {
    std::vector<std::string> logs;
    // Checking first keeps directory_iterator from throwing on a missing directory.
    if (!sandbox.Exists(dir)) return logs;
    for (const auto& entry : fs::directory_iterator(sandbox.Host(dir))) {
        if (entry.path().extension() == ".log") logs.push_back(entry.path().filename());
    }
    // Sorted because the order of directory iteration is unspecified.
    std::sort(logs.begin(), logs.end());
    return logs;
}

std::string RunLogText(const Sandbox& sandbox, const std::string& name, std::string_view dir) {
    return sandbox.ReadFile(std::string(dir) + "/" + name);
}

std::string OneRunLog(const Sandbox& sandbox, std::string_view dir) {
    const std::vector<std::string> logs = RunLogs(sandbox, dir);
    EXPECT_EQ(logs.size(), 1u) << "run logs in " << dir;
    return logs.size() == 1 ? RunLogText(sandbox, logs[0], dir) : "";
}

void RemoveRunLogs(const Sandbox& sandbox, std::string_view dir) {
    for (const std::string& log : RunLogs(sandbox, dir)) fs::remove(sandbox.Host(std::string(dir) + "/" + log));
}

std::string MaskRunLog(const std::string& path) {
    // The pattern is anchored with $, so only a name at the end of the path is masked. For
    // example, "/root/pkg/install-1-2.3.log" becomes "/root/pkg/install-*.log", and $1 keeps
    // "install" or "remove".
    static const Pattern stamp(R"((install|remove)-[0-9.-]+\.log$)");
    return stamp.Replace(path, "$1-*.log");
}

}  // namespace zelk::test
