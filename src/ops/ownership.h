#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "model/error.h"

namespace zelk::ops {

// Owners and modes of paths, through "stat", "chown" and "chmod", and the
// recursive mode change through a walk by descriptor. Each logs its debug line
// first; a failed run logs its output at error level and returns its error.
// Modes go to chmod as given ("o-xr", "0755").

// The name of the user owning path as "stat -c %U" prints it, without its
// line feed; "" when stat fails. Logs nothing.
std::string GetOwnerName(const std::string& path);

// Whether the user database knows an account of that name.
bool UserExists(const std::string& name);

// The uid of the account of that name; none when the user database knows
// no such account.
std::optional<uid_t> UserId(const std::string& name);

// The name of the group of that id; "" when the group database knows none.
std::string GroupName(gid_t gid);

// Whether the account of that name may search the directory at path
// (through its user, one of its groups, or others' bits; root always may).
// False when either is not known.
bool UserCanSearch(const std::string& user, const std::string& path);

// "chown -R <user>:<group> <path>", after "Change of <path> folder to
// <user>:<group>".
Error Own(const std::string& path, const std::string& user, const std::string& group);

// A change of mode that takes permissions away: as chmod writes it, and the
// bits it clears.
struct ModeRemoval {
    const char* text;
    mode_t bits;
};

// Other users lose read and search permission.
inline constexpr ModeRemoval kOthersLoseReadAndSearch = {"o-xr", S_IROTH | S_IXOTH};

// Clears removal's bits on path and on everything below it, after
// "Recursively change <path> folder's permissions to <removal.text>". The
// tree may be the product user's, so it is walked by descriptor (see
// ops/tree_walk), path's own name included: a link at path is refused, links
// below it are left alone, a directory swapped for a link on the way is never
// followed, and no entry is opened for reading or writing. Returns the
// failure to reach or change path itself ("open <path>: ...", "chmod <path>:
// ..."); what cannot be changed below it is a warning naming it ("Not closed
// to other users: chmod <path>: ..."), and the walk goes on.
Error Permissions(const std::string& path, const ModeRemoval& removal);

// "chmod <mode> <path>", after "Change <path> folder's permissions to <mode>".
Error SetPermissions(const std::string& path, const std::string& mode);

}  // namespace zelk::ops
