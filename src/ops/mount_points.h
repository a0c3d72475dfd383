#pragma once

#include <string>
#include <vector>

namespace zelk::ops {

// The directories below dir that lie on another file system than dir itself
// (what "rm --one-file-system" passes over), in name order, without looking
// below them; links are not followed. Nothing when dir is missing; what
// cannot be read is passed over.
std::vector<std::string> OtherFileSystemsBelow(const std::string& dir);

}  // namespace zelk::ops
