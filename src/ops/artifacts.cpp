/*
 * Reads the package's artifacts directory once into a file-local list of names, and every later
 * lookup, version grouping and -V print works on that list rather than on the disk. A name splits
 * at its first dash into artifact name and version, with .tar.gz dropped; names without a dash are
 * skipped everywhere. Output goes to stdout with fwrite and is flushed only at the end of
 * PrintVersions.
 */
#include "ops/artifacts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "ops/files.h"
#include "ops/host_check.h"
#include "ops/host_facts.h"
#include "ops/utf8.h"

namespace zelk::ops {

namespace {

// Empty until ListArtifacts runs, so a lookup before it always fails.
std::vector<std::string> g_artifact_files;

constexpr std::string_view kArtifactsDir = "artifacts";
constexpr std::string_view kArchiveSuffix = ".tar.gz";

constexpr std::array<std::string_view, 6> kCoreNames = {"launcher_vk", "logback_vk", "logger_vk",
                                                        "archives_vk", "repo_vk",    "stats_vk"};

// Example: "logger_vk" and "1.0" print as a tab, the name padded to 20 columns, a space, the
// version padded to 12, then a line break.
void PrintRow(std::string_view name, std::string_view version) {
    std::string row = "\t";
    AppendPadded(row, name, 20);
    row += ' ';
    AppendPadded(row, version, 12, true);
    row += '\n';
    std::fwrite(row.data(), 1, row.size(), stdout);
}

}  // namespace

const std::vector<std::string>& artifactFiles() { return g_artifact_files; }
void SetArtifactFiles(std::vector<std::string> files) { g_artifact_files = std::move(files); }

void ListArtifacts() {
    // A listing that fails half-way is none: half a listing would hide archives.
    SetArtifactFiles(ReadDirNames(std::string(kArtifactsDir)).value_or({}));
}

// Trace: "logback_vk-1.2.tar.gz" has its dash at index 10, giving name "logback_vk" and
// "1.2.tar.gz", trimmed to "1.2"; "repo_vk-3.0.zip" keeps "3.0.zip", and "x-" gives an empty
// version with ok true.
ArtifactNameVersion getArtifactNameAndVersion(const std::string& file) {
    std::size_t dash = file.find('-');
    if (dash == std::string::npos) return {};
    std::string version = file.substr(dash + 1);
    if (version.ends_with(kArchiveSuffix)) version.resize(version.size() - kArchiveSuffix.size());
    return {file.substr(0, dash), std::move(version), true};
}

Result<ArtifactFile> GetArtifactFileNameVersion(const std::string& prefix) {
    for (const auto& file : artifactFiles()) {
        // A plain prefix test: "log" would match logback_vk or logger_vk, whichever is listed
        // first, and the result carries "log" as its name.
        if (!file.starts_with(prefix)) continue;
        ArtifactNameVersion split = getArtifactNameAndVersion(file);
        if (!split.ok) continue;
        return ArtifactFile{std::string(kArtifactsDir) + "/" + file, prefix, std::move(split.version)};
    }
    return Error("Can not find artifact for " + prefix);
}

Command UnpackArchiveCommand(const std::string& archive, const std::string& dir) {
    return {"tar", {"-zxvf", archive, "-C", dir}};
}

VersionGroups versions() {
    VersionGroups groups;
    // Seeded empty so the six core names always exist in core; printMap skips empty versions, so a
    // missing core archive prints no row.
    for (auto name : kCoreNames) groups.core[std::string(name)] = "";
    for (const auto& file : artifactFiles()) {
        ArtifactNameVersion split = getArtifactNameAndVersion(file);
        if (!split.ok) continue;
        VersionMap* group = &groups.others;
        if (split.name.ends_with("_col_vk")) {
            group = &groups.collectors;
        } else if (split.name.ends_with("_fwd_vk")) {
            group = &groups.forwarders;
        } else if (groups.core.contains(split.name)) {
            group = &groups.core;
        }
        (*group)[split.name] = split.version;
    }
    return groups;
}

void PrintVersions() {
    PrintRow("Name", "Version");
    VersionGroups groups = versions();
    printMap("Core      ", groups.core);
    printMap("Others    ", groups.others);
    printMap("Collectors", groups.collectors);
    printMap("Forwarders", groups.forwarders);
    std::fputs("\n", stdout);
    std::string verdict;
    if (IsSupported()) {
        const HostFacts& host = hostFacts();
        verdict = "Supported OS: " + host.osName + " " + host.osVersion + "\n";
    } else {
        verdict = "Unsupported OS: linux amd64\n";
    }
    std::fwrite(verdict.data(), 1, verdict.size(), stdout);
    std::fflush(stdout);
}

void printMap(const std::string& title, const VersionMap& group) {
    std::string line = title + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    for (const auto& [name, version] : group) {
        if (!version.empty()) PrintRow(name, version);
    }
}

}  // namespace zelk::ops
