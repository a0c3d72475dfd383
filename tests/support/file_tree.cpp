#include "support/file_tree.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "support/run_logs.h"
#include "support/spawn.h"

namespace zelk::test {

namespace fs = std::filesystem;

std::set<std::string> Tree(const fs::path& dir) {
    std::set<std::string> entries;
    if (!fs::exists(dir)) return entries;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().lexically_relative(dir).string();
        if (it->is_directory() && !it->is_symlink()) name += "/";
        entries.insert(name);
    }
    return entries;
}

std::map<std::string, std::string> Contents(const fs::path& dir) {
    std::map<std::string, std::string> contents;
    for (const std::string& name : Tree(dir)) {
        const fs::path path = dir / name;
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
        const std::string inside = "/" + it->path().lexically_relative(root).string();
        if (inside == "/run" || inside == "/proc" || inside == "/dev" || inside == "/usr") {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string what = fmt::format("{:o} {}:{}", st.st_mode, st.st_uid, st.st_gid);
        if (S_ISREG(st.st_mode)) what += " " + Slurp(it->path());
        paths[inside] = what;
    }
    for (const auto& entry : fs::directory_iterator(sandbox.dir() / "units")) {
        paths["/usr/lib/systemd/system/" + entry.path().filename().string()] = Slurp(entry.path());
    }
    return paths;
}

std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& [path, what] : after) {
        auto it = before.find(path);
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
        if (!before.contains(path)) added.insert(MaskRunLog(path));
    }
    return added;
}

}  // namespace zelk::test
