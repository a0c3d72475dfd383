#include "ops/product_dirs.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ops/ascii.h"
#include "ops/os_error.h"
#include "ops/quote.h"

namespace zelk::ops {

namespace {

// The top-level directories of the file system hierarchy and their standard
// children. Handing one to the product user, or deleting it with the
// product, would break the host.
// clang-format off
constexpr std::string_view kSystemDirs[] = {
    "/bin", "/boot", "/dev", "/etc", "/home", "/lib", "/lib32", "/lib64", "/libx32", "/lost+found",
    "/media", "/mnt", "/opt", "/proc", "/root", "/run", "/sbin", "/srv", "/sys", "/tmp", "/usr", "/var",
    "/etc/opt",
    "/run/lock", "/run/user",
    "/usr/bin", "/usr/games", "/usr/include", "/usr/lib", "/usr/lib32", "/usr/lib64", "/usr/libexec",
    "/usr/libx32", "/usr/local", "/usr/sbin", "/usr/share", "/usr/src",
    "/usr/local/bin", "/usr/local/etc", "/usr/local/games", "/usr/local/include", "/usr/local/lib",
    "/usr/local/man", "/usr/local/sbin", "/usr/local/share", "/usr/local/src",
    "/var/backups", "/var/cache", "/var/crash", "/var/games", "/var/lib", "/var/local", "/var/lock",
    "/var/log", "/var/mail", "/var/opt", "/var/run", "/var/spool", "/var/tmp", "/var/www",
};
// clang-format on

bool IsDirChar(char c) { return IsAsciiAlnum(c) || std::string_view("/._-+@").find(c) != std::string_view::npos; }

// The kernel's limit on the links followed in one lookup.
constexpr int kMaxLinks = 40;

bool IsSystemDir(std::string_view dir) {
    return std::find(std::begin(kSystemDirs), std::end(kSystemDirs), dir) != std::end(kSystemDirs);
}

// A directory that a user other than root can write: any link planted in it
// between a check and a use would be followed. A system directory keeps the
// group its distribution gives it (Ubuntu's /var/log is the syslog group's
// to write).
bool UserWritable(const std::string& dir, const struct stat& st) {
    if (st.st_uid != 0 || (st.st_mode & S_IWOTH) != 0) return true;
    return (st.st_mode & S_IWGRP) != 0 && st.st_gid != 0 && !IsSystemDir(dir);
}

// Adds the names of path to pending, a stack, so that the first is taken
// first.
void PushNames(std::string_view path, std::vector<std::string>& pending) {
    std::vector<std::string> names;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        if (!name.empty()) names.emplace_back(name);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    pending.insert(pending.end(), names.rbegin(), names.rend());
}

std::string JoinName(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string ParentDir(const std::string& dir) {
    const std::size_t slash = dir.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

}  // namespace

std::string CanonicalDir(std::string_view path) {
    if (path.empty()) return {};
    std::string canonical = std::filesystem::path(path).lexically_normal().string();
    while (canonical.size() > 1 && canonical.back() == '/') canonical.pop_back();
    return canonical;
}

bool IsWithin(std::string_view path, std::string_view dir) {
    if (!path.starts_with(dir)) return false;
    return path.size() == dir.size() || dir == "/" || path[dir.size()] == '/';
}

Result<Resolution> ResolveDir(std::string_view path) {
    std::string start(path);
    if (!start.starts_with('/')) {
        std::error_code ec;
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (ec) return Error("getwd: " + SystemReason(ec.value()));
        start = cwd.string() + "/" + start;
    }
    std::vector<std::string> pending;
    PushNames(start, pending);
    Resolution out{.path = "/"};
    bool exists = true;
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            // out.path holds no link, so its parent is the kernel's "..".
            out.path = ParentDir(out.path);
            continue;
        }
        const std::string next = JoinName(out.path, name);
        if (!exists) {
            out.path = next;
            continue;
        }
        struct stat dir {};
        if (::stat(out.path.c_str(), &dir) != 0) return PathError("stat", out.path, errno);
        if (out.userWritable.empty() && S_ISDIR(dir.st_mode) && UserWritable(out.path, dir))
            out.userWritable = out.path;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) return PathError("lstat", next, errno);
            exists = false;
            out.path = next;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            out.path = next;
            continue;
        }
        if (++links > kMaxLinks) return PathError("stat", start, ELOOP);
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(next, ec);
        if (ec) return PathError("readlink", next, ec.value());
        if (target.is_absolute()) out.path = "/";
        PushNames(target.string(), pending);
    }
    return out;
}

std::string ResolvedDir(const std::string& path) {
    Result<Resolution> resolution = ResolveDir(path);
    return resolution ? resolution->path : CanonicalDir(path);
}

DirVerdict CheckDirValue(std::string_view value, bool product) {
    std::optional<std::string> (*rules)(std::string_view) = product ? ProductDirReason : UnsafeDirReason;
    DirVerdict verdict{.canonical = CanonicalDir(value)};
    verdict.reason = rules(verdict.canonical);
    if (verdict.reason) return verdict;
    Result<Resolution> resolution = ResolveDir(verdict.canonical);
    if (!resolution) {
        verdict.reason = "cannot be resolved: " + resolution.error().text();
        return verdict;
    }
    verdict.resolved = resolution->path;
    verdict.reason = rules(verdict.resolved);
    if (!verdict.reason && !resolution->userWritable.empty()) {
        verdict.reason =
            fmt::format("below {}, which a user other than root can write", PlainOrQuoted(resolution->userWritable));
    }
    return verdict;
}

std::optional<std::string> UnsafeDirReason(std::string_view canonical) {
    if (!canonical.starts_with('/')) return "not an absolute path";
    if (canonical == "/") return "the root directory";
    for (std::string_view system : kSystemDirs) {
        if (IsWithin(system, canonical)) return "a system directory";
    }
    return std::nullopt;
}

std::optional<std::string> ProductDirReason(std::string_view canonical) {
    if (!canonical.starts_with('/')) return "not an absolute path";
    if (!std::all_of(canonical.begin(), canonical.end(), IsDirChar)) {
        return "only ASCII letters, digits and the characters / . _ - + @ are allowed";
    }
    return UnsafeDirReason(canonical);
}

std::string ResolvesTo(const DirVerdict& verdict) {
    if (verdict.resolved.empty() || verdict.resolved == verdict.canonical) return "";
    return fmt::format(" (resolves to {})", Quote(verdict.resolved));
}

}  // namespace zelk::ops
