/*
 * Deletes a directory tree with rm after refusing any path that CheckDirValue judges unfit for
 * removal, optionally keeping to the directory's own file system and naming the mounts it left.
 */
#include "driver/tree_removal.h"

#include <fmt/format.h>

#include <string>

#include "ops/logger.h"
#include "ops/mount_points.h"
#include "ops/process.h"
#include "ops/product_dirs.h"
#include "ops/quote.h"

namespace zelk::driver {

Error RemoveTree(const std::string& path, bool oneFileSystem) {
    // An empty path skips the check and goes straight to rm.
    if (!path.empty()) {
        const ops::DirVerdict verdict = ops::CheckDirValue(path, ops::DirUse::kRemoved);
        if (verdict.reason) {
            ops::standardLogger().Warningf("Not removing {}{}: {}", ops::Quote(path), ops::ResolvesTo(verdict),
                                           *verdict.reason);
            return Error(fmt::format("refused to remove {}", ops::Quote(path)));
        }
    }
    if (!oneFileSystem) return ops::RunLogged({"rm", {"-rf", path}}, ops::kWarnOnFailure);
    Error err = ops::RunLogged({"rm", {"-rf", "--one-file-system", path}}, ops::kWarnOnFailure);
    // Each mount left below the path gets its own warning. Only the first becomes the error, and
    // only when rm itself succeeded, so an rm failure is the one returned.
    for (const std::string& left : ops::OtherFileSystemsBelow(path)) {
        ops::standardLogger().Warningf("Not removed: {} is on another file system", ops::PlainOrQuoted(left));
        if (!err.failed()) err = Error("not removed: " + left);
    }
    return err;
}

}  // namespace zelk::driver
