#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/result.h"
#include "ops/process.h"

namespace zelk::ops {

// The start-up listing of the package's "artifacts" directory (relative to
// the working directory) into artifactFiles(): every entry's name,
// in byte order; empty when the directory cannot be read. Runs once, before
// anything looks an archive up.
void ListArtifacts();

// The names ListArtifacts found, in byte order.
const std::vector<std::string>& artifactFiles();
// For ListArtifacts, and tests that lay out a listing.
void SetArtifactFiles(std::vector<std::string> files);

struct ArtifactNameVersion {
    std::string name;
    std::string version;
    bool ok = false;  // false when the file name has no "-"
};

// Splits "launcher_vk-2.0.1-17.tar.gz" into "launcher_vk" and "2.0.1-17":
// the name ends at the first "-", a final ".tar.gz" is not part of the version.
ArtifactNameVersion getArtifactNameAndVersion(const std::string& file);

struct ArtifactFile {
    std::string path;  // "artifacts/" and the file name
    std::string name;  // the prefix asked for
    std::string version;
};

// The first archive, in name order, whose file name begins with prefix.
// An entry without "-" in its name is no archive and is passed over; no
// archive at all is the error "Can not find artifact for <prefix>".
Result<ArtifactFile> GetArtifactFileNameVersion(const std::string& prefix);

// The run that unpacks a gzip-compressed archive into dir and lists each
// file it makes, "tar -zxvf <archive> -C <dir>", returned unstarted: each
// caller logs its output as its step says.
Command UnpackArchiveCommand(const std::string& archive, const std::string& dir);

// Artifact name -> version, per group of the -V listing and the version file.
using VersionMap = std::map<std::string, std::string>;

struct VersionGroups {
    VersionMap core;  // always the six core names, "" until an archive gives a version
    VersionMap others;
    VersionMap collectors;  // names ending in "_col_vk"
    VersionMap forwarders;  // names ending in "_fwd_vk"
};

// The groups made from the listing; of two archives of one name, the one
// that sorts last gives the version.
VersionGroups versions();

// The -V listing on standard output: a heading, the four groups, an empty
// line, then whether the host check (IsSupported, with its log lines)
// accepts the host: "Supported OS: <name> <version>", or
// "Unsupported OS: linux amd64".
void PrintVersions();

// One group of the -V listing: its title, then a row per non-empty version.
void printMap(const std::string& title, const VersionMap& group);

}  // namespace zelk::ops
