// What the product user leaves in the installation before an upgrade, which
// root then copies: sparse state files, far larger than the disk they take.
// Each row sets the installation up before the run and looks at what the
// host keeps after it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/installer_run.h"
#include "support/log_lines.h"
#include "support/package.h"
#include "support/run_logs.h"
#include "support/sample_host.h"
#include "support/sandbox.h"
#include "support/whole_run.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr std::uint64_t kTwoGiB = std::uint64_t{2} << 30;
const std::string kDriver = kSampleHome + "/apps/collector/database/qarv_col_vk/home/lib/ojdbc8.jar";
const std::string kCookies = kSampleHome + "/apps/collector/network/kivo_col_vk/.cookies";

// The product user's file of 2 GiB holding text at its start and its middle,
// the rest holes.
void MakeSparse(const Sandbox& box, const std::string& path, const std::string& text) {
    box.WriteFile(path, text);
    fs::resize_file(box.Host(path), kTwoGiB);
    std::fstream out(box.Host(path), std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(kTwoGiB / 2));
    out << text;
    ASSERT_TRUE(out.flush()) << path;
    InSandbox(box, {"chown", "zelk:zelk", path});
}

// A copy of MakeSparse's file: as large, the text at both places, and no
// more than a few blocks on the disk.
void ExpectSparseCopy(const Sandbox& box, const std::string& path, const std::string& text) {
    SCOPED_TRACE(path);
    struct stat st {};
    ASSERT_EQ(::stat(box.Host(path).c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kTwoGiB);
    EXPECT_LE(st.st_blocks, 1024) << "512-byte blocks";
    std::ifstream in(box.Host(path), std::ios::binary);
    for (const std::uint64_t at : {std::uint64_t{0}, kTwoGiB / 2}) {
        std::string read(text.size(), '\0');
        in.seekg(static_cast<std::streamoff>(at));
        in.read(read.data(), static_cast<std::streamsize>(read.size()));
        EXPECT_EQ(read, text) << at;
    }
}

struct Leftover {
    const char* name;
    std::function<void(const Sandbox&)> setup;  // after the install, before the upgrade
    int status;                                 // how the upgrade ends
    // What the host keeps, given the run log's entries.
    std::function<void(const Sandbox&, const Lines& log)> check;
};

// The run log's warnings and errors that name a file.
Lines Complaints(const Lines& log, const std::string& name) {
    Lines complaints;
    for (const std::string& line : log) {
        if ((line.starts_with("WARNING") || line.starts_with("ERROR")) && line.find(name) != std::string::npos) {
            complaints.push_back(line);
        }
    }
    return complaints;
}

const Leftover kLeftovers[] = {
    // The driver is parked in /tmp (a small file system here, as a tmpfs
    // would be) and put back; the cookies are carried into the new release.
    {.name = "SparseStateFiles",
     .setup =
         [](const Sandbox& box) {
             box.WriteFile(kSampleHome + "/repo/collector/network/kivo_col_vk.json", "{}\n");
             MakeSparse(box, kDriver, "oracle driver\n");
             MakeSparse(box, kCookies, "cookie\n");
         },
     .status = 0,
     .check =
         [](const Sandbox& box, const Lines& log) {
             EXPECT_EQ(Complaints(log, "ojdbc8.jar"), Lines{});
             EXPECT_EQ(Complaints(log, ".cookies"), Lines{});
             ExpectSparseCopy(box, kDriver, "oracle driver\n");
             ExpectSparseCopy(box, kCookies, "cookie\n");
         }},
};

class UpgradeLeftoversTest : public WholeRunTest {};

TEST_F(UpgradeLeftoversTest, WhatTheProductUserLeavesInTheTrees) {
    Use("ubuntu-18.04");
    LayDownSample(box(), Family::kUbuntu);
    const auto release = [&](const std::string& version) {
        PackageBuilder(box().Host(kSamplePackageDir))
            .File("zelk.json", R"({"name": "Norvalis Zelk", "version": ")" + version + "\"}\n");
    };
    release("1.4.2");
    RunOutcome installed = Run({"install"}, {.env = {"ZELK_SKIP_EULA=yes"}});
    ASSERT_EQ(installed.status, 0) << installed.out;
    RemoveRunLogs(box());
    release("1.4.3");
    // The new release's trees where the state files go.
    PackageBuilder(box().Host(kSamplePackageDir))
        .Artifact("syslog_col_vk-2.1.0.tar.gz",
                  {{"syslog_col_vk-2.1.0/installer.json", "{\"service\": \"syslog_col_vk\"}\n"},
                   {"syslog_col_vk-2.1.0/etc/syslog_col_vk.json", "{}\n"},
                   {"repo/collector/network/.release", ""},
                   {"apps/collector/network/.release", ""},
                   {"apps/collector/database/qarv_col_vk/home/lib/.release", ""}});
    const std::unique_ptr<Sandbox> prepared = std::move(sandbox_);

    for (const Leftover& row : kLeftovers) {
        SCOPED_TRACE(row.name);
        sandbox_ = prepared->Copy();
        row.setup(box());
        RunOutcome result =
            Run({"upgrade"}, {.env = {"ZELK_SKIP_EULA=yes"}, .tmpfs = {"/tmp:" + std::to_string(64 << 20)}});
        EXPECT_EQ(result.status, row.status) << result.out;
        row.check(box(), LogEntries(RunLog()));
    }
}

}  // namespace
}  // namespace zelk::test
