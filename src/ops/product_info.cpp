#include "ops/product_info.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "ops/directories.h"
#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/http_client.h"
#include "ops/json.h"
#include "ops/process.h"
#include "ops/telemetry_state.h"
#include "ops/utf8.h"

namespace zelk::ops {

namespace {

constexpr std::string_view kApplicationName = "Norvalis Zelk";

// The most of the product info file that is read: it holds two identifiers
// and a flag, and the product user owns its directory.
constexpr std::size_t kZelkInfoMaxBytes = std::size_t{4} * 1024;

std::string Hex(const unsigned char* bytes, unsigned size) {
    return fmt::format("{:02x}", fmt::join(bytes, bytes + size, ""));
}

std::string RandomUuid() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_lower(uuid, text);
    return text;
}

// The machine id, keyed over the application name so that the host's own
// id never leaves it; a random UUID when the host has none.
std::string ProtectedMachineId() {
    for (const char* file : kMachineIdFiles) {
        Result<std::string> id = ReadWholeFile(file);
        if (!id) continue;
        std::string_view key = TrimSpace(*id);
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned size = 0;
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(kApplicationName.data()), kApplicationName.size(), mac, &size);
        return Hex(mac, size);
    }
    return RandomUuid();
}

std::string Md5Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    return Hex(digest, size);
}

// Which field a key fills: an exact match first, then one that differs only
// in the case of ASCII letters.
enum class Field { kNone, kZelkUid, kDeviceUid, kSendTelemetry };

Field FieldFor(const std::string& key) {
    static constexpr std::pair<std::string_view, Field> kFields[] = {
        {"zelk_uid", Field::kZelkUid}, {"device_uid", Field::kDeviceUid}, {"send_telemetry", Field::kSendTelemetry}};
    for (const auto& [name, field] : kFields) {
        if (key == name) return field;
    }
    for (const auto& [name, field] : kFields) {
        if (EqualFoldAscii(key, name)) return field;
    }
    return Field::kNone;
}

Error WrongType(std::string_view key, const nlohmann::json& value, std::string_view want) {
    return Error(fmt::format("wrong type for \"{}\": {} (want {})", key, value.type_name(), want));
}

}  // namespace

Error StartProductInfo() {
    // The name itself: a link there is the product user's, and the load
    // refuses it.
    if (PathExistsNoFollow(kZelkInfoFile)) {
        LoadedZelkInfo loaded = loadZelkInfo();
        if (loaded.error.failed()) return Error("Failed to load Zelk info file. Error: " + loaded.error.text());
        SetProductIdentity(std::move(loaded.info.ZelkUid), std::move(loaded.info.DeviceUid));
        SetSendTelemetry(loaded.info.SendTelemetry);
    } else {
        SetProductIdentity(generateUuid(), Md5Hex(ProtectedMachineId()));
        SetSendTelemetry(false);
    }
    // Certificates are checked here too: telemetry carries the host's
    // identifiers and must reach the real service. An invalid proxy
    // setting leaves no client, and no telemetry goes out this run.
    Result<HttpsClient> client = HttpClient(/*insecure=*/false);
    SetTelemetryClient(client ? std::optional(std::move(*client)) : std::nullopt);
    return Error();
}

LoadedZelkInfo loadZelkInfo() {
    Result<std::string> content = ReadFileBelow({kZelkConfigDir, kZelkInfoName}, kZelkInfoMaxBytes);
    if (!content) return {{}, content.error()};

    std::vector<std::pair<std::string, nlohmann::json>> members;
    Result<nlohmann::json> parsed = ParseJsonObject(
        *content, /*null_is_empty=*/true,
        [](const nlohmann::json& value) {
            return fmt::format("cannot load a JSON {} as the product info", value.type_name());
        },
        [&](const std::string& key, const nlohmann::json& value) { members.emplace_back(key, value); });
    LoadedZelkInfo result;
    if (!parsed) {
        result.error = parsed.error();
        return result;
    }
    // Members in the order written, so that of two that fill one field the
    // later one stands.
    for (const auto& [key, value] : members) {
        if (value.is_null()) continue;
        Error err;
        const Field field = FieldFor(key);
        switch (field) {
            case Field::kNone:
                break;
            case Field::kZelkUid:
            case Field::kDeviceUid:
                if (!value.is_string()) {
                    err = WrongType(key, value, "string");
                } else {
                    (field == Field::kZelkUid ? result.info.ZelkUid : result.info.DeviceUid) = value.get<std::string>();
                }
                break;
            case Field::kSendTelemetry:
                if (!value.is_boolean()) {
                    err = WrongType(key, value, "boolean");
                } else {
                    result.info.SendTelemetry = value.get<bool>();
                }
                break;
        }
        if (err.failed() && !result.error.failed()) result.error = err;
    }
    return result;
}

std::string generateUuid() {
    RunResult result = Run(Command{"uuidgen", {}}, Capture::kStdout);
    if (result.error.failed()) return "";
    return std::string(TrimSpace(result.output));
}

Error SaveZelkInfo() {
    if (Error err = MkdirAll(kZelkConfigDir, 0700); err.failed()) return err;
    const TelemetryState& values = telemetryState();
    std::string text = "{\n    \"zelk_uid\": ";
    AppendJsonString(text, values.zelkUid);
    text += ",\n    \"device_uid\": ";
    AppendJsonString(text, values.deviceUid);
    text += ",\n    \"send_telemetry\": ";
    text += values.sendTelemetry ? "true" : "false";
    text += "\n}";
    // A file cut short by a full disk or a power cut would stop every later
    // run at start-up; a link the product user put there is replaced, never
    // written through.
    return ReplaceFileBelow({kZelkConfigDir, kZelkInfoName}, text);
}

}  // namespace zelk::ops
