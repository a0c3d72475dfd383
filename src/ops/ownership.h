#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "model/error.h"

namespace zelk::ops {

// Owners and modes of paths, through "stat", "chown" and "chmod". Each
// logs its debug line first; a failed run logs its output at error level
// and returns its error. Modes go to chmod as given ("o-xr", "0755").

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

// "chown -R <user>:<group> <path>", after "Change of <path> folder to
// <user>:<group>".
Error Own(const std::string& path, const std::string& user, const std::string& group);

// "chmod -R <mode> <path>", after "Recursively change <path> folder's
// permissions to <mode>".
Error Permissions(const std::string& path, const std::string& mode);

// "chmod <mode> <path>", after "Change <path> folder's permissions to <mode>".
Error SetPermissions(const std::string& path, const std::string& mode);

}  // namespace zelk::ops
