#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace zelk::test {

// Every entry below dir by its path relative to dir, a directory's with a
// final "/"; none when dir is not there.
std::set<std::string> Tree(const std::filesystem::path& dir);

// The same entries, each with its bytes when it is a regular file, "-> "
// and its target when it is a symbolic link, else "".
std::map<std::string, std::string> Contents(const std::filesystem::path& dir);

// Every path of a sandbox's host but for the stand-ins' state and the
// mounted trees (/run, /proc, /dev, /usr), each with its mode and owner and,
// for a regular file, its bytes; the unit directory bound over
// /usr/lib/systemd/system with each unit file's bytes.
std::map<std::string, std::string> Snapshot(const Sandbox& sandbox);

// The paths that differ between two snapshots: changed, added or gone.
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after);

// The paths of after that before lacks, run log names masked (MaskRunLog):
// two run logs of one command are its masked name twice.
std::multiset<std::string> Added(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after);

}  // namespace zelk::test
