/*
 * Queries and changes the owners and modes of files. UserId, UserCanSearch and GroupName ask the
 * account databases through reentrant calls with fixed buffers; GetOwnerName, Own and
 * SetPermissions run stat, chown and chmod. Permissions walks the tree from the parent of path, so
 * the top is reached by name without following a link there. It returns only the top's failure and
 * logs failures below it as warnings.
 */
#include "ops/ownership.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "ops/logger.h"
#include "ops/process.h"
#include "ops/tree_walk.h"

namespace zelk::ops {

std::string GetOwnerName(const std::string& path) {
    RunResult result = Run({"stat", {"-c", "%U", path}});
    // Any failure gives an empty name, the same as an owner that could not be named.
    if (result.error.failed()) return "";
    if (result.output.ends_with('\n')) result.output.pop_back();
    return std::move(result.output);
}

bool UserExists(const std::string& name) { return UserId(name).has_value(); }

std::optional<uid_t> UserId(const std::string& name) {
    if (name.empty()) return std::nullopt;
    // An entry that needs more than this buffer makes getpwnam_r fail with ERANGE, and the user
    // then reads as absent.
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
    // For root, any path that exists can be searched, whatever its mode bits.
    if (found->pw_uid == 0) return true;
    // The owner's bits alone decide for the owner, even when the group or other bits would allow
    // the search.
    if (st.st_uid == found->pw_uid) return (st.st_mode & S_IXUSR) != 0;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // getgrouplist returns -1 and sets count to the size it needs when groups is too small; the
    // loop grows the list and asks again.
    while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) == -1) {
        groups.resize(static_cast<std::size_t>(count));
    }
    // Trims the list to the count written, so the stale entries from the first try are not
    // searched.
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
    // -R changes the whole tree; RunLogged runs chown and returns the error.
    return RunLogged({"chown", {"-R", user + ":" + group, path}});
}

Error Permissions(const std::string& path, const ModeRemoval& removal) {
    auto& log = standardLogger();
    log.Debugf("Recursively change {} folder's permissions to {}", path, removal.text);
    // The top's own name is not followed either: a link there is the
    // product user's, or another's, as much as one below it.
    const std::filesystem::path top(path);
    // The result: the top's own error, or the error that kept the walk from reaching the top.
    Error top_failure;
    bool top_visited = false;
    // Closing the top already closes everything below it to others: what
    // cannot be changed below it is only a warning.
    const auto below = [&log](const Error& error) { log.Warningf("Not closed to other users: {}", error.text()); };
    const auto visit = [&](const TreeEntry& entry) {
        Error error = ClearModeBits(entry, removal.bits);
        // A negative parent marks the top entry.
        if (entry.parent < 0) {
            top_visited = true;
            top_failure = std::move(error);
        } else if (error.failed()) {
            below(error);
        }
    };
    const auto failed = [&](const std::string&, const Error& error) {
        if (top_visited) {
            below(error);
        } else {
            // A failure before the top was visited means the top itself could not be reached, so
            // it becomes the result.
            top_failure = error;
        }
    };
    // Starting at the parent with the top's name lets the walk handle the top like any entry below
    // it.
    WalkTree({top.parent_path().string(), top.filename().string()}, {.visit = visit, .failed = failed});
    return top_failure;
}

Error SetPermissions(const std::string& path, const std::string& mode) {
    standardLogger().Debugf("Change {} folder's permissions to {}", path, mode);
    // mode goes to chmod unchanged, so any form chmod accepts works here.
    return RunLogged({"chmod", {mode, path}});
}

}  // namespace zelk::ops
