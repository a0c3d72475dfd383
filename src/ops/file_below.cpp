#include "ops/file_below.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>

#include "ops/fd_io.h"
#include "ops/files.h"
#include "ops/logger.h"
#include "ops/os_error.h"

namespace zelk::ops {

std::string FileBelow::path() const { return JoinPath(root, relative); }

namespace {

// An open below a root: the descriptor, or the errno and the path that the
// failure names.
struct Opened {
    UniqueFd fd;
    int err = 0;
    std::string at;

    Error error() const { return PathError("open", at, err); }
};

Opened Failed(int err, std::string at) { return {UniqueFd(), err, std::move(at)}; }

// The names of relative, "." and empty ones left out.
std::vector<std::string> Names(const std::string& relative) {
    std::vector<std::string> names;
    for (const auto& part : std::filesystem::path(relative)) {
        const std::string name = part.string();
        if (!name.empty() && name != "." && name != "/") names.push_back(name);
    }
    return names;
}

// The directory that holds the last of names below root, walked down without
// following a link; an O_PATH descriptor, as crossing a directory needs its
// search permission only.
Opened OpenDirOf(const FileBelow& file, const std::vector<std::string>& names) {
    const std::string path = file.path();
    const std::string root = file.root.empty() ? "." : file.root;
    UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return Failed(errno, path);
    std::string reached = file.root;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        reached = JoinPath(reached, names[i]);
        UniqueFd next(::openat(dir.get(), names[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return Failed(errno, path);
        struct stat st;
        if (::fstat(next.get(), &st) != 0) return Failed(errno, path);
        // With O_PATH and O_NOFOLLOW a link is opened as itself.
        if (S_ISLNK(st.st_mode)) return Failed(ELOOP, reached);
        if (!S_ISDIR(st.st_mode)) return Failed(ENOTDIR, path);
        dir = std::move(next);
    }
    return {std::move(dir), 0, path};
}

Opened OpenLast(const FileBelow& file, int flags, mode_t mode) {
    const std::vector<std::string> names = Names(file.relative);
    if (names.empty()) return Failed(EISDIR, file.path());
    Opened dir = OpenDirOf(file, names);
    if (!dir.fd) return dir;
    UniqueFd fd(::openat(dir.fd.get(), names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
        const int err = errno;
        // A link opened as a directory is "not a directory" to the kernel.
        struct stat st;
        if (err == ENOTDIR && (flags & O_DIRECTORY) != 0 &&
            ::fstatat(dir.fd.get(), names.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            return Failed(ELOOP, dir.at);
        }
        return Failed(err, dir.at);
    }
    if ((flags & O_PATH) != 0) {
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) return Failed(errno, dir.at);
        if (S_ISLNK(st.st_mode)) return Failed(ELOOP, dir.at);
    }
    return {std::move(fd), 0, dir.at};
}

// Copies up to length bytes of the open file in from where it stands to out,
// through a fixed buffer; fewer when the file ends first. Sets ended then.
Error CopyRange(int in, const std::string& source, int out, const std::string& destination, off_t length, bool& ended) {
    char buffer[32 * 1024];
    ended = false;
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(length, sizeof buffer));
        const ssize_t n = ReadSome(in, buffer, want);
        if (n < 0) return PathError("read", source, errno);
        if (n == 0) {
            ended = true;
            return Error();
        }
        if (int err = WriteAll(out, std::string_view(buffer, static_cast<std::size_t>(n)))) {
            return PathError("write", destination, err);
        }
        length -= n;
    }
    return Error();
}

// Copies the open file in to out, a new and empty file: only the ranges that
// hold data are read and written, each at its offset, and the copy is then
// given the source's size, so that a hole stays a hole and the copy takes no
// more disk than its source (the product user's sparse file of terabytes
// among them). A file system that cannot tell data from holes has the whole
// file copied.
Error Transfer(int in, const std::string& source, int out, const std::string& destination) {
    constexpr off_t kToTheEnd = std::numeric_limits<off_t>::max();
    off_t at = 0;  // where the next data is looked for
    bool ended = false;
    while (!ended) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        off_t hole = kToTheEnd;
        if (data < 0) {
            // No data past at: the rest, if any, is a hole.
            if (errno == ENXIO) break;
            // A file system that cannot seek to data: the rest is copied whole.
            if (errno != EINVAL) return PathError("read", source, errno);
        } else {
            hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0) return PathError("read", source, errno);
            at = data;
        }
        if (::lseek(in, at, SEEK_SET) < 0) return PathError("read", source, errno);
        if (::lseek(out, at, SEEK_SET) < 0) return PathError("write", destination, errno);
        if (Error err = CopyRange(in, source, out, destination, hole - at, ended); err.failed()) return err;
        at = hole;
    }
    const off_t size = ::lseek(in, 0, SEEK_END);
    if (size < 0) return PathError("read", source, errno);
    if (::ftruncate(out, size) != 0) return PathError("write", destination, errno);
    return Error();
}

// The mode and owner a new file is given before its first byte: the mode
// exactly or else less the file-creation mask, and the owner given or else
// the process's.
struct Stamp {
    mode_t mode = 0666;
    bool exact = false;
    bool owned = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Those of a file that a new one copies or replaces.
Stamp ExactStamp(const struct stat& st) { return {st.st_mode & 07777, true, true, st.st_uid, st.st_gid}; }

// Where putting a file in place stopped: before its content could be
// written (the name, its directory, the temporary file) or while writing it.
enum class PutStage { kDone, kCreate, kWrite };

struct PutOutcome {
    PutStage stage = PutStage::kDone;
    Error error;
};

PutOutcome CreateFailed(Error error) { return {PutStage::kCreate, std::move(error)}; }

// A name for a temporary file beside name that no one can guess.
std::string TemporaryName(const std::string& name) {
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // O_EXCL still keeps anything already there safe.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::memcpy(random, &now, sizeof random);
    }
    return fmt::format(".{}.{:02x}", name.substr(0, 200), fmt::join(random, random + sizeof random, ""));
}

// Renames temp onto name inside dir, or, when new_only, only where nothing
// has that name; 0 or the errno. temp_left tells whether temp still names
// the file.
int PutInPlace(int dir, const std::string& temp, const std::string& name, bool new_only, bool& temp_left) {
    if (!new_only) {
        if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return errno;
    } else if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system without the flag: a new link cannot replace anything
        // either.
        if (errno != EINVAL) return errno;
        if (::linkat(dir, temp.c_str(), dir, name.c_str(), 0) != 0) return errno;
        return 0;
    }
    temp_left = false;
    return 0;
}

// What may already be at the name a file is put at.
enum class AtName {
    kAnything,  // replaced as a name, whatever it is but a directory
    kNoLink,    // as kAnything, but a symbolic link is refused
    kNothing,   // nothing may be there
};

// Writes a new file's content into fd, named path in errors.
using Fill = std::function<Error(int fd, const std::string& path)>;

// Puts a new file at name in the open directory dir (path names it in
// errors): fill writes its content into a temporary file made beside the
// name with O_EXCL and given its mode and owner first (stamp, or else those
// of a regular file at the name, its mode replaced by mode when set_mode is
// kAlways, or else mode less the mask); the file is synced and renamed onto
// the name within the directory. A failure removes the temporary file.
PutOutcome PutFileIn(int dir, const std::string& path, const std::string& name, mode_t mode, SetMode set_mode,
                     const std::optional<Stamp>& stamp, AtName at_name, const Fill& fill) {
    const bool new_only = at_name == AtName::kNothing;
    const bool exact_mode = set_mode == SetMode::kAlways;
    Stamp use = stamp.value_or(Stamp{.mode = mode, .exact = exact_mode});
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (new_only) return CreateFailed(PathError("open", path, EEXIST));
        if (S_ISDIR(st.st_mode)) return CreateFailed(PathError("open", path, EISDIR));
        // A link put there later is still replaced as a name by the rename.
        if (at_name == AtName::kNoLink && S_ISLNK(st.st_mode)) return CreateFailed(PathError("open", path, ELOOP));
        if (!stamp && S_ISREG(st.st_mode)) {
            use = ExactStamp(st);
            if (exact_mode) use.mode = mode;
        }
    } else if (errno != ENOENT) {
        return CreateFailed(PathError("open", path, errno));
    }

    std::string temp;
    UniqueFd out;
    for (int attempt = 0; attempt < 100 && !out; ++attempt) {
        temp = TemporaryName(name);
        // An exact mode is set below: made with none, nobody can open the
        // file in between.
        out.Reset(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           use.exact ? 0 : use.mode));
        if (!out && errno != EEXIST) break;
    }
    if (!out) return CreateFailed(PathError("open", path, errno));

    PutOutcome outcome;
    const auto fail = [&](PutStage stage, Error error) {
        if (outcome.stage == PutStage::kDone) outcome = {stage, std::move(error)};
    };
    // Owner before mode: a change of owner may clear the set-id bits.
    if (use.owned && ::fchown(out.get(), use.uid, use.gid) != 0) {
        fail(PutStage::kCreate, PathError("chown", path, errno));
    }
    if (use.exact && outcome.stage == PutStage::kDone && ::fchmod(out.get(), use.mode) != 0) {
        fail(PutStage::kCreate, PathError("chmod", path, errno));
    }
    if (outcome.stage == PutStage::kDone) {
        if (Error err = fill(out.get(), path); err.failed()) fail(PutStage::kWrite, std::move(err));
    }
    if (outcome.stage == PutStage::kDone && ::fsync(out.get()) != 0) {
        fail(PutStage::kWrite, PathError("sync", path, errno));
    }
    if (int err = out.Close(); err != 0) fail(PutStage::kWrite, PathError("close", path, err));
    // The temporary name is left after a failure, and beside the new link.
    bool temp_left = true;
    if (outcome.stage == PutStage::kDone) {
        const int err = PutInPlace(dir, temp, name, new_only, temp_left);
        if (err == EEXIST) {
            fail(PutStage::kCreate, PathError("open", path, err));
        } else if (err != 0) {
            fail(PutStage::kCreate, PathError("rename", path, err));
        }
    }
    // Only a stray temporary name stays when this fails; the outcome is
    // what the caller needs.
    if (temp_left) (void)::unlinkat(dir, temp.c_str(), 0);
    if (outcome.stage != PutStage::kDone) return outcome;

    // The new name lasts through a power cut once the directory is on the
    // disk; the file is in place either way, so a failure here is no error.
    UniqueFd synced(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (synced) (void)::fsync(synced.get());
    return outcome;
}

// PutFileIn at file's name, its directory walked down to from its root.
PutOutcome PutFile(const FileBelow& file, mode_t mode, const std::optional<Stamp>& stamp, AtName at_name,
                   const Fill& fill) {
    const std::vector<std::string> names = Names(file.relative);
    if (names.empty()) return CreateFailed(PathError("open", file.path(), EISDIR));
    Opened dir = OpenDirOf(file, names);
    if (!dir.fd) return CreateFailed(dir.error());
    return PutFileIn(dir.fd.get(), dir.at, names.back(), mode, SetMode::kOnlyIfNew, stamp, at_name, fill);
}

// A copy's source, opened and found a regular file, or why not.
struct Source {
    UniqueFd fd;
    struct stat st {};
    Error error;
    bool missing = false;  // nothing there (a directory on the way included)
    bool refused = false;  // a link on the way or at the name, or no regular file
};

Source OpenSource(const FileBelow& file) {
    Source source;
    // O_NONBLOCK: a FIFO planted at the name must not hold the open.
    Opened in = OpenLast(file, O_RDONLY | O_NONBLOCK, 0);
    if (!in.fd) {
        source.missing = in.err == ENOENT;
        source.refused = in.err == ELOOP;
        source.error = in.error();
        return source;
    }
    if (Error err = RegularFileOnly(in.fd.get(), in.at); err.failed()) {
        source.refused = true;
        source.error = std::move(err);
        return source;
    }
    (void)::fstat(in.fd.get(), &source.st);  // RegularFileOnly has just done the same
    source.fd = std::move(in.fd);
    return source;
}

PutOutcome CopyOpened(const Source& source, const std::string& source_path, const FileBelow& destination,
                      const CopyOptions& options) {
    std::optional<Stamp> stamp;
    if (options.keep_mode_and_owner) stamp = ExactStamp(source.st);
    return PutFile(destination, 0666, stamp, options.new_only ? AtName::kNothing : AtName::kAnything,
                   [&](int out, const std::string& path) { return Transfer(source.fd.get(), source_path, out, path); });
}

Fill Writing(std::string_view content) {
    return [content](int out, const std::string& path) {
        if (int err = WriteAll(out, content)) return PathError("write", path, err);
        return Error();
    };
}

// Whether only root can write the open directory dir: root's, and writable
// by neither its group nor others. An access list that lets anyone else
// write shows as the group's write bit.
bool OnlyRootWrites(int dir) {
    struct stat st;
    return ::fstat(dir, &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The kernel's limit on the links followed in one lookup.
constexpr int kMaxLinks = 40;

// The file a path leads to: the directory that holds it, open, and its name
// there; where, the path that messages name.
struct Reached {
    UniqueFd dir;
    std::string name;
    std::string where;
};

// The target of the link name in the open directory dir.
Result<std::string> ReadLinkAt(int dir, const std::string& name, const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return PathError("readlink", path, errno);
    if (static_cast<std::size_t>(n) == target.size()) return PathError("readlink", path, ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// Finds the file that path names for a replace. Its directory is opened as
// named; from there each name is opened from the directory before it
// without following it, and a symbolic link met is read and its names taken
// in its place, as the kernel would. With only_root a link is followed only
// where it stands in a directory only root can write, and the file it leads
// to must be in such a directory too: only root can have made the link
// there, and no one else can turn the write elsewhere on the way. Otherwise
// the link is "open <path>: too many levels of symbolic links".
Result<Reached> FollowLinks(const std::string& path, bool only_root) {
    const Error refused = PathError("open", path, ELOOP);
    const std::filesystem::path given(path);
    std::string where = given.parent_path().string();
    UniqueFd dir(::open(where.empty() ? "." : where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return PathError("open", path, errno);
    // The names still to walk, the next one last.
    std::vector<std::string> pending = {given.filename().string()};
    if (pending.back().empty() || pending.back() == ".") return PathError("open", path, EISDIR);
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        if (name == "..") {
            if (last) return PathError("open", path, EISDIR);
            UniqueFd up(::openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!up) return PathError("open", path, errno);
            dir = std::move(up);
            where = JoinPath(where, "..");
            continue;
        }
        struct stat st;
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!last || errno != ENOENT) return PathError("open", path, errno);
        } else if (S_ISLNK(st.st_mode)) {
            if ((only_root && !OnlyRootWrites(dir.get())) || ++links > kMaxLinks) return refused;
            Result<std::string> target = ReadLinkAt(dir.get(), name, path);
            if (!target) return target.error();
            if (target->starts_with('/')) {
                where.assign(1, '/');
                dir.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!dir) return PathError("open", path, errno);
            }
            const std::vector<std::string> names = Names(*target);
            if (names.empty()) return PathError("open", path, EISDIR);
            pending.insert(pending.end(), names.rbegin(), names.rend());
            continue;
        }
        if (last) {
            if (links > 0 && only_root && !OnlyRootWrites(dir.get())) return refused;
            return Reached{std::move(dir), name, JoinPath(where, name)};
        }
        UniqueFd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return PathError("open", path, errno);
        dir = std::move(next);
        where = JoinPath(where, name);
    }
    return PathError("open", path, EISDIR);  // not reached: the last name returns
}

}  // namespace

Result<UniqueFd> OpenBelow(const FileBelow& file, int flags, mode_t mode) {
    Opened opened = OpenLast(file, flags, mode);
    if (!opened.fd) return opened.error();
    return std::move(opened.fd);
}

Result<UniqueFd> OpenBelowForReading(const FileBelow& file) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; on
    // a regular file it changes nothing.
    Opened opened = OpenLast(file, O_RDONLY | O_NONBLOCK, 0);
    if (!opened.fd) return opened.error();
    if (Error err = RegularFileOnly(opened.fd.get(), opened.at); err.failed()) return err;
    return std::move(opened.fd);
}

Result<std::string> ReadFileBelow(const FileBelow& file, std::size_t max_bytes) {
    Result<UniqueFd> fd = OpenBelowForReading(file);
    if (!fd) return fd.error();
    return ReadUpTo(fd->get(), file.path(), max_bytes);
}

Error ReplaceFileBelow(const FileBelow& file, std::string_view content, mode_t mode) {
    return PutFile(file, mode, std::nullopt, AtName::kAnything, Writing(content)).error;
}

Result<bool> CopyBelow(const FileBelow& source, const FileBelow& destination, CopyOptions options) {
    Source in = OpenSource(source);
    if (in.missing && options.missing_is_fine) return false;
    if (!in.fd) return in.error;
    if (Error err = CopyOpened(in, source.path(), destination, options).error; err.failed()) return err;
    return true;
}

Result<bool> CopyFile(const FileBelow& source, const FileBelow& destination, CopyOptions options) {
    auto& log = standardLogger();
    const std::string from = source.path();
    const std::string to = destination.path();
    Source in = OpenSource(source);
    if (in.missing && options.missing_is_fine) return false;
    if (in.refused) {
        log.Warningf("Not copying {}. Error: {}", from, in.error.text());
        return in.error;
    }
    log.Infof("Copy {}", from);
    log.Infof("  To {}", to);
    if (!in.fd) {
        log.Errorf("Unable to access file: {}. Error: {}", from, in.error.text());
        return in.error;
    }
    PutOutcome outcome = CopyOpened(in, from, destination, options);
    switch (outcome.stage) {
        case PutStage::kDone:
            return true;
        case PutStage::kCreate:
            log.Errorf("Unable to create file: {}. Error: {}", to, outcome.error.text());
            break;
        case PutStage::kWrite:
            log.Errorf("Unable to copy {} to {}. Error: {}", from, to, outcome.error.text());
            break;
    }
    return outcome.error;
}

Error ReplaceFileAtPath(const std::string& path, std::string_view content, mode_t mode, LinkAtPath link,
                        SetMode set_mode) {
    Result<Reached> file = FollowLinks(path, link == LinkAtPath::kFollowWhereOnlyRootWrites);
    if (!file) return file.error();
    // A link put at the name since is refused: only the walk follows one.
    return PutFileIn(file->dir.get(), file->where, file->name, mode, set_mode, std::nullopt, AtName::kNoLink,
                     Writing(content))
        .error;
}

}  // namespace zelk::ops
