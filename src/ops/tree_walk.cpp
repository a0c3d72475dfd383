#include "ops/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "ops/os_error.h"
#include "ops/unique_fd.h"

namespace zelk::ops {

namespace {

// The directory descriptors the walk holds below the top, whatever the
// depth: going deeper, it closes the highest of them.
constexpr std::size_t kOpenBelowTop = 16;
// The bytes of a directory's listing read at once.
constexpr std::size_t kListingBytes = std::size_t{16} * 1024;
// The names of one directory held at once by a walk in name order.
constexpr std::size_t kNamesAtOnce = 4096;
// The O_PATH descriptors of entries held at once, closed together.
constexpr std::size_t kEntryDescriptors = 64;
// fchmodat2, the same number on every architecture; the C library's headers
// may predate it.
constexpr long kFchmodat2 = 452;

std::function<void(const std::string&)>& Probe() {
    static std::function<void(const std::string&)> probe;
    return probe;
}

mode_t TypeOf(unsigned char listed) {
    switch (listed) {
        case DT_REG:
            return S_IFREG;
        case DT_DIR:
            return S_IFDIR;
        case DT_LNK:
            return S_IFLNK;
        case DT_FIFO:
            return S_IFIFO;
        case DT_SOCK:
            return S_IFSOCK;
        case DT_CHR:
            return S_IFCHR;
        case DT_BLK:
            return S_IFBLK;
        default:
            return 0;
    }
}

bool IsDotOrDotDot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

std::string Joined(std::string_view top, std::string_view relative) {
    std::string path(top);
    if (!path.empty() && !relative.empty() && !path.ends_with('/')) path += '/';
    path += relative;
    return path;
}

// A path for a message: one that would not fit PATH_MAX keeps the top and
// as much of its end as fits, from a "/" on.
std::string MessagePath(std::string_view top, std::string_view relative) {
    std::string path = Joined(top, relative);
    constexpr std::string_view kCut = "/...";
    if (path.size() < PATH_MAX || top.size() + kCut.size() >= PATH_MAX - 1) return path;
    const std::size_t keep = PATH_MAX - 1 - top.size() - kCut.size();
    std::size_t from = path.find('/', path.size() - keep);
    if (from == std::string::npos) from = path.size() - keep;
    return std::string(top) + std::string(kCut) + path.substr(from);
}

// A name of a directory's listing and its type there (DT_*).
struct Listed {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// A directory on the walk's way down from the top.
struct Level {
    // Its name is the walk's relative path from name_at to end.
    std::size_t name_at = 0;
    std::size_t end = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    // Closed, with buffer released, while the walk is far below it.
    UniqueFd fd;
    std::unique_ptr<char[]> buffer;
    // In listing order: the entries read and not taken yet, from at to
    // filled; where the listing goes on after the last entry taken, and
    // whether the directory, opened again, must first be sought there.
    std::size_t at = 0;
    std::size_t filled = 0;
    off_t next = 0;
    bool seek = false;
    // In name order: the names after `after` (all, before the first batch)
    // that the last reading found, taken up to taken.
    std::vector<Listed> batch;
    std::size_t taken = 0;
    std::string after;
    bool has_after = false;
    // Nothing is left to read.
    bool done = false;
};

// Reads the listing of dir into its buffer: the bytes read, 0 at its end, -1
// on failure (errno).
ssize_t ReadListing(Level& dir) { return ::getdents64(dir.fd.get(), dir.buffer.get(), kListingBytes); }

// The next entry of dir in listing order: 1 with name and type set, 0 at the
// end, -1 on failure (errno). name points into dir's buffer.
int NextListed(Level& dir, std::string_view& name, unsigned char& type) {
    while (true) {
        while (dir.at < dir.filled) {
            const auto* listed = reinterpret_cast<const struct dirent64*>(dir.buffer.get() + dir.at);
            dir.at += listed->d_reclen;
            dir.next = listed->d_off;
            if (IsDotOrDotDot(listed->d_name)) continue;
            name = listed->d_name;
            type = listed->d_type;
            return 1;
        }
        if (dir.done) return 0;
        if (dir.seek) {
            if (::lseek(dir.fd.get(), dir.next, SEEK_SET) < 0) return -1;
            dir.seek = false;
        }
        const ssize_t read = ReadListing(dir);
        if (read < 0) return -1;
        if (read == 0) {
            dir.done = true;
            return 0;
        }
        dir.at = 0;
        dir.filled = static_cast<std::size_t>(read);
    }
}

bool ByName(const Listed& a, const Listed& b) { return a.name < b.name; }

// Reads all of dir again and keeps, in byte order, the first kNamesAtOnce
// names after the last one taken; false on failure (errno).
bool ReadBatch(Level& dir) {
    if (dir.taken > 0) {
        dir.after = dir.batch[dir.taken - 1].name;
        dir.has_after = true;
    }
    dir.batch.clear();
    dir.taken = 0;
    if (::lseek(dir.fd.get(), 0, SEEK_SET) < 0) return false;
    bool cut = false;
    const auto keep_first = [&] {
        std::nth_element(dir.batch.begin(), dir.batch.begin() + kNamesAtOnce, dir.batch.end(), ByName);
        dir.batch.resize(kNamesAtOnce);
        cut = true;
    };
    while (true) {
        const ssize_t read = ReadListing(dir);
        if (read < 0) return false;
        if (read == 0) break;
        for (std::size_t at = 0; at < static_cast<std::size_t>(read);) {
            const auto* listed = reinterpret_cast<const struct dirent64*>(dir.buffer.get() + at);
            at += listed->d_reclen;
            if (IsDotOrDotDot(listed->d_name)) continue;
            if (dir.has_after && !(dir.after < std::string_view(listed->d_name))) continue;
            dir.batch.push_back({listed->d_name, listed->d_type});
            if (dir.batch.size() == 2 * kNamesAtOnce) keep_first();
        }
    }
    if (dir.batch.size() > kNamesAtOnce) keep_first();
    std::sort(dir.batch.begin(), dir.batch.end(), ByName);
    dir.done = !cut;
    return true;
}

// The next entry of dir in name order, as NextListed gives it.
int NextInOrder(Level& dir, std::string_view& name, unsigned char& type) {
    if (dir.taken == dir.batch.size()) {
        if (dir.done) return 0;
        if (!ReadBatch(dir)) return -1;
        if (dir.batch.empty()) return 0;
    }
    const Listed& listed = dir.batch[dir.taken++];
    name = listed.name;
    type = listed.type;
    return 1;
}

}  // namespace

// The O_PATH descriptors that TreeEntry::OpenPath opened and the walk has
// not closed yet.
class EntryDescriptors {
  public:
    EntryDescriptors() { held_.reserve(kEntryDescriptors); }
    ~EntryDescriptors() { CloseAll(); }
    EntryDescriptors(const EntryDescriptors&) = delete;
    EntryDescriptors& operator=(const EntryDescriptors&) = delete;

    int Open(int parent, const char* name) {
        if (held_.size() == kEntryDescriptors) CloseAll();
        int fd = OpenPath(parent, name);
        if (fd < 0 && errno == EMFILE && !held_.empty()) {
            CloseAll();
            fd = OpenPath(parent, name);
        }
        if (fd >= 0) held_.push_back(fd);
        return fd;
    }

    // Closes them with one close_range for each run of consecutive numbers,
    // which the lowest free numbers that opening takes make few.
    void CloseAll() {
        std::sort(held_.begin(), held_.end());
        for (std::size_t first = 0; first < held_.size();) {
            std::size_t last = first;
            while (last + 1 < held_.size() && held_[last + 1] == held_[last] + 1) ++last;
            CloseRange(held_[first], held_[last]);
            first = last + 1;
        }
        held_.clear();
    }

  private:
    static int OpenPath(int parent, const char* name) {
        return ::openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }

    static void CloseRange(int first, int last) {
        if (::close_range(first, last, 0) == 0) return;
        // Kernels before 5.9 lack close_range.
        for (int fd = first; fd <= last; ++fd) ::close(fd);
    }

    std::vector<int> held_;
};

namespace {

bool IsLevel(int fd, const Level& level) {
    struct stat info;
    return ::fstat(fd, &info) == 0 && info.st_dev == level.dev && info.st_ino == level.ino;
}

class Walker {
  public:
    Walker(const TreeVisitor& visitor, std::string_view top) : visitor_(visitor), top_(top) {}

    void Run(UniqueFd top, const struct stat& info) {
        Level& level = levels_.emplace_back();
        level.dev = info.st_dev;
        level.ino = info.st_ino;
        Resume(level, std::move(top));
        entry_ = {.parent = -1,
                  .name = "",
                  .type = S_IFDIR,
                  .fd = level.fd.get(),
                  .mode = info.st_mode,
                  .top = top_,
                  .directory = "",
                  .descriptors = &descriptors_};
        Visit();
        while (!levels_.empty()) {
            Level& dir = levels_.back();
            std::string_view name;
            unsigned char type = DT_UNKNOWN;
            const int next = visitor_.name_order ? NextInOrder(dir, name, type) : NextListed(dir, name, type);
            if (next < 0) {
                const int err = errno;
                const std::string path = LevelPath(levels_.size() - 1);
                Fail(path, PathError("read", path, err));
            }
            if (next <= 0) {
                Up();
                continue;
            }
            Take(name, type);
        }
    }

  private:
    // Visits an entry of the deepest directory, and goes down into it when
    // it is a directory.
    void Take(std::string_view name, unsigned char listed) {
        const Level& dir = levels_.back();
        entry_.parent = dir.fd.get();
        entry_.name.assign(name);
        entry_.type = TypeOf(listed);
        entry_.fd = -1;
        entry_.mode = 0;
        entry_.directory = std::string_view(relative_).substr(0, dir.end);
        struct stat info;
        if (entry_.type == 0) {
            if (::fstatat(dir.fd.get(), entry_.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return Fail(entry_.path(), PathError("lstat", entry_.path(), errno));
            }
            entry_.type = info.st_mode & S_IFMT;
        }
        if (entry_.type != S_IFDIR) return Visit();
        descriptors_.CloseAll();
        UniqueFd fd(::openat(dir.fd.get(), entry_.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            const int err = errno;
            // No directory any more, a file or a link swapped in since the
            // listing: visited as what it is now.
            if ((err == ENOTDIR || err == ELOOP) &&
                ::fstatat(dir.fd.get(), entry_.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISDIR(info.st_mode)) {
                entry_.type = info.st_mode & S_IFMT;
                return Visit();
            }
            return Fail(entry_.path(), PathError("open", entry_.path(), err));
        }
        if (::fstat(fd.get(), &info) != 0) return Fail(entry_.path(), PathError("stat", entry_.path(), errno));
        Down(std::move(fd), info);
    }

    // Goes down into the directory of entry_, open at fd, and visits it.
    void Down(UniqueFd fd, const struct stat& info) {
        if (!relative_.empty()) relative_ += '/';
        const std::size_t name_at = relative_.size();
        relative_ += entry_.name;
        Level& level = levels_.emplace_back();
        level.name_at = name_at;
        level.end = relative_.size();
        level.dev = info.st_dev;
        level.ino = info.st_ino;
        Resume(level, std::move(fd));
        if (levels_.size() - first_open_ > kOpenBelowTop) Suspend(levels_[first_open_++]);
        const Level& parent = levels_[levels_.size() - 2];
        entry_.parent = parent.fd.get();
        entry_.fd = levels_.back().fd.get();
        entry_.mode = info.st_mode;
        entry_.directory = std::string_view(relative_).substr(0, parent.end);
        Visit();
    }

    // Leaves the deepest directory for the one above it, opened again when
    // the walk had closed it.
    void Up() {
        Level left = std::move(levels_.back());
        levels_.pop_back();
        Release(left.buffer);
        if (levels_.empty()) return;
        if (!levels_.back().fd) Reopen(levels_.size() - 1, left.fd.get());
        first_open_ = std::max<std::size_t>(std::min(first_open_, levels_.size() - 1), 1);
        relative_.resize(levels_.back().end);
    }

    // Opens the closed level again: ".." of the directory below it, when
    // that is still the directory the walk left there; else down from the
    // top by the names the walk took, each directory on the way the one it
    // was. One that is not ends the walk of what is left of it.
    void Reopen(std::size_t index, int below) {
        descriptors_.CloseAll();
        UniqueFd up(::openat(below, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (up && IsLevel(up.get(), levels_[index])) return Resume(levels_[index], std::move(up));
        UniqueFd at;
        for (std::size_t i = 1; i <= index; ++i) {
            const Level& level = levels_[i];
            const std::string name = relative_.substr(level.name_at, level.end - level.name_at);
            const int from = i == 1 ? levels_[0].fd.get() : at.get();
            UniqueFd next(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const int err = errno;
            if (!next || !IsLevel(next.get(), level)) {
                const std::string path = LevelPath(i);
                Fail(path, next ? Error("open " + path + ": moved during the walk") : PathError("open", path, err));
                levels_.resize(i);
                if (i > 1) Resume(levels_[i - 1], std::move(at));
                return;
            }
            at = std::move(next);
        }
        Resume(levels_[index], std::move(at));
    }

    void Resume(Level& level, UniqueFd fd) {
        level.fd = std::move(fd);
        if (spare_.empty()) {
            level.buffer = std::make_unique<char[]>(kListingBytes);
        } else {
            level.buffer = std::move(spare_.back());
            spare_.pop_back();
        }
    }

    // Closes a level far above the deepest, keeping where its listing goes
    // on.
    void Suspend(Level& level) {
        if (visitor_.name_order) {
            if (level.taken > 0) {
                level.after = level.batch[level.taken - 1].name;
                level.has_after = true;
            }
            level.batch = {};
            level.taken = 0;
            level.done = false;
        } else {
            level.at = level.filled = 0;
            level.seek = true;
        }
        Release(level.buffer);
        level.fd.Reset();
    }

    void Release(std::unique_ptr<char[]>& buffer) {
        if (buffer) spare_.push_back(std::move(buffer));
    }

    std::string LevelPath(std::size_t index) const {
        return MessagePath(top_, std::string_view(relative_).substr(0, levels_[index].end));
    }

    void Visit() {
        if (Probe()) Probe()(entry_.path());
        visitor_.visit(entry_);
    }

    void Fail(const std::string& path, const Error& error) {
        if (visitor_.failed) visitor_.failed(path, error);
    }

    const TreeVisitor& visitor_;
    const std::string_view top_;
    // The path below the top of the deepest directory.
    std::string relative_;
    std::vector<Level> levels_;
    // The levels from this one down are open, and the top.
    std::size_t first_open_ = 1;
    std::vector<std::unique_ptr<char[]>> spare_;
    EntryDescriptors descriptors_;
    TreeEntry entry_;
};

// Sets the mode of the file open at fd (O_PATH included) on that very file.
int SetMode(int fd, mode_t mode) {
    static std::atomic<bool> without_fchmodat2{false};
    if (!without_fchmodat2.load(std::memory_order_relaxed)) {
        if (::syscall(kFchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOSYS) return -1;
        without_fchmodat2.store(true, std::memory_order_relaxed);
    }
    // Older kernels: the descriptor's own name, which leads to the file it
    // holds.
    char name[32];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    return ::chmod(name, mode);
}

// Clears bits of the mode of the file open at fd, which is mode as read
// through fd.
Error ClearBits(int fd, mode_t mode, const TreeEntry& entry, mode_t bits) {
    mode &= 07777;
    if ((mode & bits) == 0) return Error();
    // The walk's own descriptor of a directory is open for reading.
    const int changed = entry.fd == fd ? ::fchmod(fd, mode & ~bits) : SetMode(fd, mode & ~bits);
    if (changed != 0) return PathError("chmod", entry.path(), errno);
    return Error();
}

}  // namespace

std::string TreeEntry::Relative() const {
    if (directory.empty()) return name;
    std::string relative(directory);
    relative += '/';
    relative += name;
    return relative;
}

std::string TreeEntry::path() const { return MessagePath(top, Relative()); }

int TreeEntry::OpenPath() const { return descriptors->Open(parent, name.c_str()); }

void WalkTree(const FileBelow& top, const TreeVisitor& visitor) {
    const std::string path = top.path();
    const auto fail = [&](const Error& error) {
        if (visitor.failed) visitor.failed(path, error);
    };
    UniqueFd fd;
    if (top.relative.empty()) {
        const std::string root = top.root.empty() ? "." : top.root;
        fd.Reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return fail(PathError("open", path, errno));
    } else {
        Result<UniqueFd> opened = OpenBelow(top, O_RDONLY | O_DIRECTORY);
        if (!opened) return fail(opened.error());
        fd = std::move(*opened);
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) return fail(PathError("stat", path, errno));
    Walker(visitor, path).Run(std::move(fd), info);
}

Error RemoveEntry(const TreeEntry& entry) {
    if (::unlinkat(entry.parent, entry.name.c_str(), 0) != 0) return PathError("unlink", entry.path(), errno);
    return Error();
}

Error ClearModeBits(const TreeEntry& entry, mode_t bits) {
    if (entry.type == S_IFLNK) return Error();
    if (entry.fd >= 0) return ClearBits(entry.fd, entry.mode, entry, bits);
    const int fd = entry.OpenPath();
    if (fd < 0) return PathError("open", entry.path(), errno);
    struct stat info;
    if (::fstat(fd, &info) != 0) return PathError("stat", entry.path(), errno);
    // A link swapped in since the walk looked.
    if (S_ISLNK(info.st_mode)) return Error();
    return ClearBits(fd, info.st_mode, entry, bits);
}

void SetWalkProbeForTests(std::function<void(const std::string& path)> probe) { Probe() = std::move(probe); }

}  // namespace zelk::ops
