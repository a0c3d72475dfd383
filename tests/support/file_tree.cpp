/*
 * Helpers that describe a directory tree as sorted path sets or path-to-content maps, so tests can
 * compare a tree before and after a run. Tree lists entries, Contents and Snapshot attach content
 * to them, and Changed and Added diff two such maps. MakeNesting and NestingModes build and read
 * deep directory chains through descriptors.
 */
#include "support/file_tree.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ops/unique_fd.h"
#include "support/run_logs.h"
#include "support/spawn.h"

namespace zelk::test {

namespace fs = std::filesystem;

std::set<std::string> Tree(const fs::path& dir) {
    std::set<std::string> entries;
    if (!fs::exists(dir)) return entries;
    // The iterator does not follow directory symlinks by default, so a link to a directory is
    // listed but never descended into.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().lexically_relative(dir).string();
        // is_directory follows links, so without the symlink check a link to a directory would
        // also get the trailing "/".
        if (it->is_directory() && !it->is_symlink()) name += "/";
        entries.insert(name);
    }
    return entries;
}

std::map<std::string, std::string> Contents(const fs::path& dir) {
    std::map<std::string, std::string> contents;
    for (const std::string& name : Tree(dir)) {
        const fs::path path = dir / name;
        // symlink_status does not follow links, so a link is recorded by its target text, never by
        // what it points to.
        const fs::file_status status = fs::symlink_status(path);
        if (fs::is_regular_file(status)) {
            contents[name] = Slurp(path);
        } else if (fs::is_symlink(status)) {
            contents[name] = "-> " + fs::read_symlink(path).string();
        } else {
            contents[name] = "";
        }
    }
    return contents;
}

std::map<std::string, std::string> Snapshot(const Sandbox& sandbox) {
    std::map<std::string, std::string> paths;
    const fs::path root = sandbox.dir() / "rootfs";
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // The path as seen from the sandbox's root: rootfs/etc/x becomes "/etc/x".
        const std::string inside = "/" + it->path().lexically_relative(root).string();
        if (inside == "/run" || inside == "/proc" || inside == "/dev" || inside == "/usr") {
            // The skipped tree's root is left out by continue, and its contents by
            // disable_recursion_pending.
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // The mode is printed in octal with its type bits. A root-owned 0644 regular file, for
        // example, gives "100644 0:0".
        std::string what = fmt::format("{:o} {}:{}", st.st_mode, st.st_uid, st.st_gid);
        if (S_ISREG(st.st_mode)) what += " " + Slurp(it->path());
        paths[inside] = what;
    }
    for (const auto& entry : fs::directory_iterator(sandbox.dir() / "units")) {
        // Unit files are recorded by their bytes alone, with no mode or owner.
        paths["/usr/lib/systemd/system/" + entry.path().filename().string()] = Slurp(entry.path());
    }
    return paths;
}

std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& [path, what] : after) {
        auto it = before.find(path);
        // Changed lists after's new or differing paths in key order, followed by the paths that
        // have gone.
        if (it == before.end() || it->second != what) changed.push_back(path);
    }
    for (const auto& [path, what] : before) {
        if (!after.contains(path)) changed.push_back(path);
    }
    return changed;
}

std::multiset<std::string> Added(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
    std::multiset<std::string> added;
    for (const auto& [path, what] : after) {
        // A multiset keeps duplicates, so two paths that mask to the same name count twice.
        if (!before.contains(path)) added.insert(MaskRunLog(path));
    }
    return added;
}

void MakeNesting(const fs::path& dir, int levels, const std::string& name, uid_t uid, gid_t gid) {
    ops::UniqueFd at(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at) << dir;
    for (int level = 0; level < levels; ++level) {
        ASSERT_EQ(::mkdirat(at.get(), name.c_str(), 0755), 0) << level;
        // mkdirat's mode is filtered by the umask; fchmodat then sets exactly 0755.
        ASSERT_EQ(::fchmodat(at.get(), name.c_str(), 0755, 0), 0);
        // An id of -1 leaves that owner unchanged.
        ASSERT_EQ(::fchownat(at.get(), name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW), 0);
        // Each step opens a single component relative to the previous directory, so total depth is
        // never bound by PATH_MAX.
        at.Reset(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(at) << level;
    }
    // O_EXCL makes this fail if "bottom" already exists.
    ops::UniqueFd bottom(::openat(at.get(), "bottom", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(bottom);
    ASSERT_EQ(::fchmod(bottom.get(), 0644), 0);
    ASSERT_EQ(::fchown(bottom.get(), uid, gid), 0);
}

std::vector<unsigned> NestingModes(const fs::path& dir, int levels, const std::string& name) {
    std::vector<unsigned> modes;
    ops::UniqueFd at(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The walk stops early when a directory cannot be opened (at is empty) or an entry cannot be
    // stat'ed.
    for (int level = 0; level <= levels && at; ++level) {
        // With levels 2, for example, this stats name, name again, then "bottom", giving three
        // modes.
        const char* next = level < levels ? name.c_str() : "bottom";
        struct stat st {};
        if (::fstatat(at.get(), next, &st, AT_SYMLINK_NOFOLLOW) != 0) break;
        modes.push_back(st.st_mode & 07777);
        if (level < levels) at.Reset(::openat(at.get(), next, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    EXPECT_EQ(modes.size(), static_cast<std::size_t>(levels) + 1) << "a level of the nesting below " << dir;
    return modes;
}

}  // namespace zelk::test
