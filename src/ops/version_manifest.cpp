/*
 * Builds the installed version manifest from the package's zelk.json, adding the host's release
 * and the artifacts' version groups, and reads "version" back from manifest copies. Reading goes
 * from file content to ReadVersionRecord, which parses it with yaml-cpp, then to VersionIn, which
 * turns no version into "Missing version". VersionOrUnknown then turns any failure into a warning
 * line and "Unknown". The 64 KiB cap applies only to copies being read, not to the package file
 * SaveVersions starts from.
 */
#include "ops/version_manifest.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <cstddef>

#include "ops/artifacts.h"
#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/host_facts.h"
#include "ops/json.h"
#include "ops/logger.h"

namespace zelk::ops {

namespace {

// The most of a manifest copy that is read: the installed copy lists every
// artifact of its package, a few KiB, and is the product user's to write.
constexpr std::size_t kVersionFileMaxBytes = std::size_t{64} * 1024;

nlohmann::json GroupObject(const VersionMap& group) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, version] : group) object[name] = version;
    return object;
}

// The YAML reader's view of a manifest: only "version", as written; "" when
// it has none.
Result<std::string> ReadVersionRecord(const std::string& text) {
    YAML::Node document;
    try {
        // yaml-cpp reports malformed text by throwing; the exception's message becomes the error,
        // so callers see the parser's reason.
        document = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        return Error(e.what());
    }
    // An empty document has no version; it yields "", which VersionIn reports as "Missing
    // version".
    if (document.IsNull()) return std::string();
    if (!document.IsMap()) return Error("the manifest is not a mapping");
    YAML::Node version = document["version"];
    // A missing key and an explicit null are treated alike, both as no version.
    if (!version.IsDefined() || version.IsNull()) return std::string();
    // A sequence or mapping under "version" is an error, not an empty version.
    if (!version.IsScalar()) return Error("\"version\" is not a scalar");
    return version.Scalar();
}

// The version a manifest's content names; "Missing version" when none.
Result<std::string> VersionIn(const Result<std::string>& content) {
    if (!content) return content.error();
    Result<std::string> version = ReadVersionRecord(*content);
    // Only an empty version is replaced; parse errors pass through with their own text.
    if (version && version->empty()) return Error("Missing version");
    return version;
}

}  // namespace

Error SaveVersions(const FileBelow& file) {
    auto& log = standardLogger();
    // The path is relative, so the result depends on the process's working directory.
    Result<std::string> package = ReadWholeFile(kPackageManifest);
    if (!package) {
        log.LogError("Unable to read version file: zelk.json");
        return package.error();
    }
    // A non-object top level fails with a message such as "the version file holds an array, not an
    // object".
    Result<nlohmann::json> parsed = ParseJsonObject(*package, /*null_is_empty=*/false, [](const nlohmann::json& value) {
        return fmt::format("the version file holds {} {}, not an object", value.is_array() ? "an" : "a",
                           value.type_name());
    });
    if (!parsed) {
        log.LogError("Unable to decode version file: zelk.json");
        return parsed.error();
    }

    nlohmann::json& manifest = *parsed;
    const HostFacts& host = hostFacts();
    VersionGroups groups = versions();
    // These keys overwrite whatever the package file held under the same names.
    manifest["os_release"] = {{"name", host.osName}, {"version", host.osVersion}};
    manifest["core"] = GroupObject(groups.core);
    manifest["others"] = GroupObject(groups.others);
    manifest["forwarders"] = GroupObject(groups.forwarders);
    manifest["collectors"] = GroupObject(groups.collectors);
    // "openc2" is only ever set to true, never removed, so a value already in the package file
    // stays when openc2_vk is absent or empty.
    if (auto it = groups.others.find("openc2_vk"); it != groups.others.end() && !it->second.empty()) {
        manifest["openc2"] = true;
    }
    // The output uses an indent of 4, and the whole file is replaced with mode 0644.
    return ReplaceFileBelow(file, EncodeJson(manifest, 4), 0644);
}

Result<std::string> ReadZelkVersion(const std::string& file) {
    // A copy larger than kVersionFileMaxBytes fails the read, so no parse is attempted on it.
    return VersionIn(ReadWholeFile(file, kVersionFileMaxBytes));
}

std::string VersionOrUnknown(const Result<std::string>& version) {
    if (version) return *version;
    // The warning carries the reason, since the returned "Unknown" alone cannot tell the cases
    // apart.
    standardLogger().LogWarning(version.error().text());
    return kUnknownVersion;
}

std::string GetZelkVersion(const FileBelow& file) {
    return VersionOrUnknown(VersionIn(ReadFileBelow(file, kVersionFileMaxBytes)));
}

std::string GetZelkVersion(const std::string& file) { return VersionOrUnknown(ReadZelkVersion(file)); }

}  // namespace zelk::ops
