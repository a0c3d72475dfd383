#include "ops/ownership.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "ops/logger.h"
#include "ops/process.h"
#include "ops/tree_walk.h"

namespace zelk::ops {

std::string GetOwnerName(const std::string& path) {
    RunResult result = Run({"stat", {"-c", "%U", path}});
    if (result.error.failed()) return "";
    if (result.output.ends_with('\n')) result.output.pop_back();
    return std::move(result.output);
}

bool UserExists(const std::string& name) { return UserId(name).has_value(); }

std::optional<uid_t> UserId(const std::string& name) {
    if (name.empty()) return std::nullopt;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return found->pw_uid;
}

bool UserCanSearch(const std::string& user, const std::string& path) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (user.empty() || ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (found->pw_uid == 0) return true;
    if (st.st_uid == found->pw_uid) return (st.st_mode & S_IXUSR) != 0;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) == -1) {
        groups.resize(static_cast<std::size_t>(count));
    }
    groups.resize(static_cast<std::size_t>(count));
    if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) return (st.st_mode & S_IXGRP) != 0;
    return (st.st_mode & S_IXOTH) != 0;
}

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return "";
    return found->gr_name;
}

Error Own(const std::string& path, const std::string& user, const std::string& group) {
    standardLogger().Debugf("Change of {} folder to {}:{}", path, user, group);
    return RunLogged({"chown", {"-R", user + ":" + group, path}});
}

Error Permissions(const std::string& path, const ModeRemoval& removal) {
    standardLogger().Debugf("Recursively change {} folder's permissions to {}", path, removal.text);
    Error first;
    const auto keep_first = [&first](const Error& error) {
        if (!first.failed()) first = error;
    };
    WalkTree({path, ""}, {.visit = [&](const TreeEntry& entry) { keep_first(ClearModeBits(entry, removal.bits)); },
                          .failed = [&](const std::string&, const Error& error) { keep_first(error); }});
    return first;
}

Error SetPermissions(const std::string& path, const std::string& mode) {
    standardLogger().Debugf("Change {} folder's permissions to {}", path, mode);
    return RunLogged({"chmod", {mode, path}});
}

}  // namespace zelk::ops
