#pragma once

#include <sys/types.h>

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

// A chain of `levels` directories, each named name and 0755, below dir,
// the deepest holding a file "bottom" of mode 0644. Made by descriptor, so
// that it may nest past PATH_MAX, and owned by uid and gid unless they are
// -1.
void MakeNesting(const std::filesystem::path& dir, int levels, const std::string& name,
                 uid_t uid = static_cast<uid_t>(-1), gid_t gid = static_cast<gid_t>(-1));

// The modes of such a chain's directories, top down, and of its "bottom"
// file last, reached by descriptor; a test failure where one cannot be.
std::vector<unsigned> NestingModes(const std::filesystem::path& dir, int levels, const std::string& name);

}  // namespace zelk::test
