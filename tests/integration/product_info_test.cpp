// Runs inside a sandbox: the product info file and the machine id live at
// their fixed paths.
#include "ops/product_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ops/http_client.h"
#include "ops/telemetry_state.h"
#include "support/file_mode.h"
#include "support/pattern.h"
#include "support/recording_runner.h"
#include "support/run_values.h"
#include "support/spawn.h"

namespace zelk::ops {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

// HMAC-SHA256 of "Norvalis Zelk" keyed by the id, then MD5 of its hex text.
constexpr const char* kHostId = "3d1219c7c4c5404aaa1f6d2a48adfda4";
// kHostDevice is the device identifier expected from kHostId, and kDbusDevice the one expected
// from kDbusId.
constexpr const char* kHostDevice = "1ad1e21586b3f36ff963454f562d47fd";
constexpr const char* kDbusId = "0123456789abcdef0123456789abcdef";
constexpr const char* kDbusDevice = "2b3e6d837810e434fcc4cad771513dba";

class ProductInfoTest : public ::testing::Test {
  protected:
    // Removing the dbus file leaves /etc/machine-id as the only machine id. Its trailing newline
    // must be trimmed before hashing for kHostDevice to come out. ResetRunValues clears the
    // identity and consent left by an earlier test.
    void SetUp() override {
        fs::remove("/var/lib/dbus/machine-id");
        test::Spit("/etc/machine-id", std::string(kHostId) + "\n");
        test::ResetRunValues();
    }
    void TearDown() override { test::ResetRunValues(); }

    // With this mask, a new file made as 0666 ends up 0644, as SaveWritesTheThreeLineLayout
    // expects.
    test::UmaskScope mask_{022};

    static bool IsUuid(const std::string& text) {
        return test::Pattern("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}").Matches(text);
    }
    static bool IsHex32(const std::string& text) { return test::Pattern("[0-9a-f]{32}").Matches(text); }
};

// Consent is set on first, yet it comes back false when no file exists. No /etc/zelk appears, so
// nothing is written. A second start makes a new zelk uid but the same device uid, because only
// the device uid comes from the machine id.
TEST_F(ProductInfoTest, StartWithoutTheFileMakesIdentifiersAndWritesNothing) {
    SetSendTelemetry(true);
    ASSERT_FALSE(StartProductInfo().failed());
    const TelemetryState first = telemetryState();
    EXPECT_TRUE(IsUuid(first.zelkUid)) << first.zelkUid;  // the real uuidgen, line break removed
    EXPECT_EQ(first.deviceUid, kHostDevice);
    EXPECT_FALSE(first.sendTelemetry);
    ASSERT_TRUE(first.client);
    EXPECT_TRUE(first.client->settings().verify);
    EXPECT_FALSE(fs::exists("/etc/zelk"));

    ASSERT_FALSE(StartProductInfo().failed());
    EXPECT_EQ(telemetryState().deviceUid, kHostDevice);
    EXPECT_TRUE(IsUuid(telemetryState().zelkUid));
    EXPECT_NE(telemetryState().zelkUid, first.zelkUid);
}

// The dbus id is read even with leading spaces and a trailing newline. The result matches
// kDbusDevice, so the id is trimmed and preferred over /etc/machine-id.
TEST_F(ProductInfoTest, DeviceIdentifierPrefersTheDbusMachineId) {
    test::Spit("/var/lib/dbus/machine-id", std::string("  ") + kDbusId + "\n");
    ASSERT_FALSE(StartProductInfo().failed());
    EXPECT_EQ(telemetryState().deviceUid, kDbusDevice);
}

// With no machine id at all, each start makes a new random 32-digit hex identifier.
TEST_F(ProductInfoTest, WithoutAMachineIdTheDeviceIdentifierIsRandom) {
    fs::remove("/etc/machine-id");
    ASSERT_FALSE(StartProductInfo().failed());
    const std::string first = telemetryState().deviceUid;
    ASSERT_FALSE(StartProductInfo().failed());
    EXPECT_TRUE(IsHex32(first)) << first;
    EXPECT_TRUE(IsHex32(telemetryState().deviceUid)) << telemetryState().deviceUid;
    EXPECT_NE(telemetryState().deviceUid, first);
}

// Fields missing from the file stay empty or false, and the document null loads like {}. The old
// identity and the opposite consent set before each start are all overwritten by what was loaded.
TEST_F(ProductInfoTest, StartLoadsAnExistingFileAsItIs) {
    const struct {
        const char* content;
        ZelkInfo want;
    } cases[] = {
        {R"({"zelk_uid": "u-1", "device_uid": "d-1", "send_telemetry": true})", {"u-1", "d-1", true}},
        {"{}", {"", "", false}},
        {"null", {"", "", false}},
    };
    for (const auto& c : cases) {
        test::Spit(kZelkInfoFile, c.content, 0600);
        SetProductIdentity("old", "old");
        SetSendTelemetry(!c.want.SendTelemetry);
        test::RecordingRunner runner;
        ASSERT_FALSE(StartProductInfo().failed()) << c.content;
        EXPECT_EQ(telemetryState().zelkUid, c.want.ZelkUid) << c.content;
        EXPECT_EQ(telemetryState().deviceUid, c.want.DeviceUid) << c.content;
        EXPECT_EQ(telemetryState().sendTelemetry, c.want.SendTelemetry) << c.content;
        // The runner records no commands, so uuidgen is not run even when the loaded identifiers
        // are empty.
        EXPECT_THAT(runner.calls(), IsEmpty()) << "no new identifiers: " << c.content;
    }
}

// Each failure carries the fixed prefix. A file that cannot be read at all, here a directory,
// fails the same way.
TEST_F(ProductInfoTest, StartFailsOnAFileThatCannotBeLoaded) {
    const struct {
        const char* content;  // nullptr: a directory at the path
        const char* error;    // "" = any decoding reason
    } cases[] = {
        {R"({"zelk_uid": "u", "device_uid": "d", "send_telemetry": "yes"})",
         R"(wrong type for "send_telemetry": string (want boolean))"},
        {"", ""},
        {"{\"zelk_uid\": \"u\"", ""},
        {nullptr, "read /etc/zelk/zelk-info.json: is a directory"},
    };
    for (const auto& c : cases) {
        // The whole config directory is removed first, so the directory made by the last case does
        // not stay behind.
        fs::remove_all(kZelkConfigDir);
        if (c.content != nullptr) {
            test::Spit(kZelkInfoFile, c.content);
        } else {
            fs::create_directories(kZelkInfoFile);
        }
        Error err = StartProductInfo();
        ASSERT_TRUE(err.failed()) << (c.content ? c.content : "<directory>");
        const std::string prefix = "Failed to load Zelk info file. Error: ";
        EXPECT_TRUE(err.text().starts_with(prefix)) << err.text();
        // An empty expected reason means only the prefix is checked.
        if (*c.error != '\0') {
            EXPECT_EQ(err.text(), prefix + c.error);
        }
    }
}

// Keys match without regard to case, and when the same key appears twice the later one wins, as
// the two exact/folded cases show. Unknown keys are ignored, and null keeps the default. A wrongly
// typed field keeps its default while later fields still load; in the device_uid case only the
// first wrong type is named. A top-level value that is not an object, or trailing or missing
// content, fails.
TEST_F(ProductInfoTest, LoadDecodesByKey) {
    const struct {
        const char* content;
        ZelkInfo want;
        const char* error;  // "" = none, "*" = any
    } cases[] = {
        {R"({"zelk_uid": "u", "device_uid": "d", "send_telemetry": false, "other": [1], "more": {}})",
         {"u", "d", false},
         ""},
        {R"({"ZELK_UID": "u", "Device_Uid": "d", "SEND_telemetry": true})", {"u", "d", true}, ""},
        {R"({"zelk_uid": "exact", "ZELK_UID": "folded"})", {"folded", "", false}, ""},
        {R"({"ZELK_UID": "folded", "zelk_uid": "exact"})", {"exact", "", false}, ""},
        {R"({"zelk_uid": null, "device_uid": "d", "send_telemetry": null})", {"", "d", false}, ""},
        {R"({"zelk_uid": 5, "device_uid": "d", "send_telemetry": true})",
         {"", "d", true},
         R"(wrong type for "zelk_uid": number (want string))"},
        {R"({"zelk_uid": "u", "device_uid": ["d"], "send_telemetry": 1})",
         {"u", "", false},
         R"(wrong type for "device_uid": array (want string))"},
        {R"(["u", "d", true])", {"", "", false}, "cannot load a JSON array as the product info"},
        {R"("u")", {"", "", false}, "cannot load a JSON string as the product info"},
        {"{} {}", {"", "", false}, "*"},
        {"   ", {"", "", false}, "*"},
    };
    for (const auto& c : cases) {
        test::Spit(kZelkInfoFile, c.content);
        // The info and the error come back together, so a failed load can still carry the fields
        // decoded so far.
        LoadedZelkInfo loaded = loadZelkInfo();
        EXPECT_EQ(loaded.info.ZelkUid, c.want.ZelkUid) << c.content;
        EXPECT_EQ(loaded.info.DeviceUid, c.want.DeviceUid) << c.content;
        EXPECT_EQ(loaded.info.SendTelemetry, c.want.SendTelemetry) << c.content;
        if (*c.error == '\0') {
            EXPECT_FALSE(loaded.error.failed()) << c.content << ": " << loaded.error.text();
        } else if (*c.error == '*') {
            EXPECT_TRUE(loaded.error.failed()) << c.content;
        } else {
            EXPECT_EQ(loaded.error.text(), c.error) << c.content;
        }
    }
}

// uuidgen runs with standard output captured and no working directory. Whitespace is trimmed at
// both ends. If the run fails, the result is empty even though some output was produced.
TEST_F(ProductInfoTest, GenerateUuidRunsUuidgenAndTrimsItsOutput) {
    test::RecordingRunner runner;
    runner.SetReply([](const Command&) { return RunResult{" \t6f1c3b9e-0d2a-4c55-9a4e-2b7d8c1e5f60\n", Error()}; });
    EXPECT_EQ(generateUuid(), "6f1c3b9e-0d2a-4c55-9a4e-2b7d8c1e5f60");
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.Argvs()[0], std::vector<std::string>{"uuidgen"});
    EXPECT_EQ(runner.calls()[0].capture, Capture::kStdout);
    EXPECT_EQ(runner.calls()[0].command.dir, "");

    runner.SetReply([](const Command&) { return RunResult{"partial\n", Error("exit status 1")}; });
    EXPECT_EQ(generateUuid(), "");
}

// New files are 0666 less the mask, so a mask of 0002 gives 0664.
TEST_F(ProductInfoTest, NewFileIsReadWriteForAllLessTheMask) {
    for (mode_t mask : {0000, 0002}) {
        test::UmaskScope scope(mask);
        fs::remove(kZelkInfoFile);
        ASSERT_FALSE(SaveZelkInfo().failed());
        EXPECT_EQ(test::ModeOf(kZelkInfoFile), 0666u & ~mask) << mask;
    }
}

// The key order is fixed and each key is indented four spaces, with no final newline. The config
// directory is created as 0700. Saving twice gives the same bytes.
TEST_F(ProductInfoTest, SaveWritesTheThreeLineLayout) {
    SetProductIdentity("6f1c3b9e-0d2a-4c55-9a4e-2b7d8c1e5f60", kHostDevice);
    ASSERT_FALSE(SaveZelkInfo().failed());
    const std::string want =
        "{\n"
        "    \"zelk_uid\": \"6f1c3b9e-0d2a-4c55-9a4e-2b7d8c1e5f60\",\n"
        "    \"device_uid\": \"1ad1e21586b3f36ff963454f562d47fd\",\n"
        "    \"send_telemetry\": false\n"
        "}";
    EXPECT_EQ(test::Slurp(kZelkInfoFile), want);
    EXPECT_EQ(test::ModeOf(kZelkConfigDir), 0700u);
    EXPECT_EQ(test::ModeOf(kZelkInfoFile), 0644u);  // 0666 under the mask 022
    ASSERT_FALSE(SaveZelkInfo().failed());
    EXPECT_EQ(test::Slurp(kZelkInfoFile), want);

    // Consent on; identifiers are JSON strings with the usual escapes.
    SetProductIdentity("a\"b<c>\xff", "");
    SetSendTelemetry(true);
    ASSERT_FALSE(SaveZelkInfo().failed());
    EXPECT_EQ(test::Slurp(kZelkInfoFile),
              "{\n"
              "    \"zelk_uid\": \"a\\\"b\\u003cc\\u003e\xef\xbf\xbd\",\n"
              "    \"device_uid\": \"\",\n"
              "    \"send_telemetry\": true\n"
              "}");
    // The saved file loads back as what was saved.
    SetProductIdentity("u", "");
    ASSERT_FALSE(SaveZelkInfo().failed());
    ASSERT_FALSE(StartProductInfo().failed());
    EXPECT_EQ(telemetryState().zelkUid, "u");
    EXPECT_TRUE(telemetryState().sendTelemetry);
}

// The existing 0755 directory and 0600 file keep their modes. The new content is shorter than the
// old, and no tail of the old text remains.
TEST_F(ProductInfoTest, SaveKeepsExistingModes) {
    fs::create_directories(kZelkConfigDir);
    ::chmod(kZelkConfigDir, 0755);
    test::Spit(kZelkInfoFile, "a longer previous content than the new one", 0600);
    ASSERT_FALSE(SaveZelkInfo().failed());
    EXPECT_EQ(test::ModeOf(kZelkConfigDir), 0755u);
    EXPECT_EQ(test::ModeOf(kZelkInfoFile), 0600u);
    EXPECT_EQ(test::Slurp(kZelkInfoFile),
              "{\n    \"zelk_uid\": \"\",\n    \"device_uid\": \"\",\n    \"send_telemetry\": false\n}");
}

// After the save, the owner, group and 0640 mode are kept, and the directory holds only
// zelk-info.json.
TEST_F(ProductInfoTest, SaveKeepsTheOwnerAndLeavesNoTemporaryFile) {
    fs::create_directories(kZelkConfigDir);
    test::Spit(kZelkInfoFile, "{}", 0640);
    ASSERT_EQ(::chown(kZelkInfoFile, 1234, 4321), 0);
    ASSERT_FALSE(SaveZelkInfo().failed());
    struct stat st;
    ASSERT_EQ(::stat(kZelkInfoFile, &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kZelkConfigDir)) names.push_back(entry.path().filename());
    EXPECT_THAT(names, ::testing::ElementsAre("zelk-info.json"));
}

// A save cut short (here by the file size limit, as a full disk would)
// leaves the old file whole, so later runs still start.
TEST_F(ProductInfoTest, FailedSaveLeavesTheOldFile) {
    fs::create_directories(kZelkConfigDir);
    const std::string before = R"({"zelk_uid": "old", "device_uid": "d", "send_telemetry": true})";
    test::Spit(kZelkInfoFile, before, 0600);
    SetProductIdentity("a much longer identifier than the limit lets through", "d");
    Error err;
    {
        // The limit lasts only for this scope, so the checks below run without it.
        test::FileSizeLimit limit(16);
        err = SaveZelkInfo();
    }
    EXPECT_EQ(err.text(), "write /etc/zelk/zelk-info.json: file too large");
    EXPECT_EQ(test::Slurp(kZelkInfoFile), before);
    EXPECT_EQ(test::ModeOf(kZelkInfoFile), 0600u);
    // No temporary file is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kZelkConfigDir)) names.push_back(entry.path().filename());
    EXPECT_THAT(names, ::testing::ElementsAre("zelk-info.json"));
    // Because the old file is whole, a later start still loads the old identifier.
    ASSERT_FALSE(StartProductInfo().failed());
    EXPECT_EQ(telemetryState().zelkUid, "old");
}

// Documents that would stop the process in the parser's or the copies'
// recursion, or that the parser alone would misread, come back as load
// failures with the usual line; a lone surrogate escape loads.
TEST_F(ProductInfoTest, DeepNulOrLargeDocumentsFailToLoadAndLoneSurrogatesLoad) {
    using namespace std::string_literals;
    // Nesting is limited to 500 levels. In the first case, {"zelk_uid": takes 13 columns, and the
    // object counts as one level, so the 500th bracket, at column 13 + 500 = 513, opens level 501.
    // In the second case, the 501st bracket is at column 501. {"zelk_uid": "u"} is 17 characters,
    // so the NUL is at column 18. The 4096 u's plus the wrapping go past 4096 bytes, and the read
    // fails before parsing.
    const struct {
        std::string content;
        std::string error;
    } cases[] = {
        {"{\"zelk_uid\": " + std::string(600, '[') + std::string(600, ']') + "}",
         "parse error at line 1, column 513: nesting deeper than 500 levels"},
        {std::string(600, '['), "parse error at line 1, column 501: nesting deeper than 500 levels"},
        {"{\"zelk_uid\": \"u\"}\0{\"zelk_uid\": 5}"s, "parse error at line 1, column 18: NUL byte outside a string"},
        {"{\"zelk_uid\": \"" + std::string(4096, 'u') + "\"}", "read /etc/zelk/zelk-info.json: larger than 4 KiB"},
    };
    for (const auto& c : cases) {
        test::Spit(kZelkInfoFile, c.content);
        EXPECT_EQ(StartProductInfo().text(), "Failed to load Zelk info file. Error: " + c.error);
    }
    test::Spit(kZelkInfoFile, R"({"zelk_uid": "a\ud800b", "device_uid": "d"})");
    ASSERT_FALSE(StartProductInfo().failed());
    EXPECT_EQ(telemetryState().zelkUid,
              "a\xef\xbf\xbd"
              "b");
}

// A plain file at the directory's path fails the mkdir step. A directory at the file's path fails
// the open step.
TEST_F(ProductInfoTest, SaveReturnsDirectoryAndOpenFailures) {
    test::Spit(kZelkConfigDir, "not a directory");
    EXPECT_EQ(SaveZelkInfo().text(), "mkdir /etc/zelk: not a directory");
    fs::remove(kZelkConfigDir);
    fs::create_directories(kZelkInfoFile);
    EXPECT_EQ(SaveZelkInfo().text(), "open /etc/zelk/zelk-info.json: is a directory");
}

}  // namespace
}  // namespace zelk::ops
