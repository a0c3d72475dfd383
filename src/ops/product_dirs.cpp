/*
 * Checks directory values for the product in two stages. First one of three text rule sets runs;
 * then a walk from the root resolves links by hand and notes the first ancestor that a user other
 * than root can write and the first that others may not search. CheckDirValue runs the rules on
 * the canonical text, resolves it, runs the rules again on the resolved path, and turns those two
 * findings into reasons. ResolvesTo and ResolvedDir give the texts that messages and later steps
 * use.
 */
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
#include "ops/ownership.h"
#include "ops/quote.h"
#include "ops/utf8.h"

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

// What a unit file, the NGINX site, a Java option or class path, or
// /etc/environment would read as more than the character itself.
constexpr std::string_view kMeaningfulInFiles = " \"'\\$%;{:*?[";

// The system directories that their distributions give a group to write,
// and that group: its members are trusted with the directory, so a product
// directory may lie below it.
struct GroupDir {
    std::string_view dir;
    std::string_view group;
};
// A group-writable, root-owned directory is accepted only when both its path and its group's name
// match an entry here; /var/log with group adm, for one, does not match.
constexpr GroupDir kGroupWritableSystemDirs[] = {
    {"/var/log", "syslog"},       // Ubuntu
    {"/var/local", "staff"},      // the Debian family
    {"/var/mail", "mail"},        // the Debian family
    {"/var/spool/mail", "mail"},  // the Red Hat family
};

// The kernel's limit on the links followed in one lookup.
constexpr int kMaxLinks = 40;

// A directory that a user other than root can write: any link planted in it
// between a check and a use would be followed.
bool UserWritable(const std::string& dir, const struct stat& st) {
    // Owned by a user other than root, or writable by everyone: writable whatever its group.
    if (st.st_uid != 0 || (st.st_mode & S_IWOTH) != 0) return true;
    // No group write bit, or the root group: only root can write it.
    if ((st.st_mode & S_IWGRP) == 0 || st.st_gid == 0) return false;
    // The group is matched by name, so a gid that the group database does not know gives "" and
    // never matches; /var/log at 0775 with group syslog passes.
    const std::string group = GroupName(st.st_gid);
    return std::none_of(std::begin(kGroupWritableSystemDirs), std::end(kGroupWritableSystemDirs),
                        [&](const GroupDir& shared) { return shared.dir == dir && shared.group == group; });
}

// Adds the names of path to pending, a stack, so that the first is taken
// first.
void PushNames(std::string_view path, std::vector<std::string>& pending) {
    // Names are collected in order and pushed in reverse, so for "a/b" the stack's back is "a".
    // Empty names from doubled or trailing slashes are dropped.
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
    // Avoids a doubled slash at the root: "/" and "etc" give "/etc".
    return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string ParentDir(const std::string& dir) {
    const std::size_t slash = dir.rfind('/');
    // A top-level directory has the root as its parent: "/opt" gives "/", "/opt/x" gives "/opt".
    return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

}  // namespace

std::string CanonicalDir(std::string_view path) {
    // An empty value stays empty instead of becoming ".", so the rules report it as not absolute.
    if (path.empty()) return {};
    // Normalises purely as text, without touching the file system: "/opt/./x/../y/" becomes
    // "/opt/y/", and the trailing slash is then cut, though "/" is kept.
    std::string canonical = std::filesystem::path(path).lexically_normal().string();
    while (canonical.size() > 1 && canonical.back() == '/') canonical.pop_back();
    return canonical;
}

bool IsWithin(std::string_view path, std::string_view dir) {
    if (!path.starts_with(dir)) return false;
    // The match has to end at a slash: "/opt/a" is within "/opt", but "/optx" is not.
    return path.size() == dir.size() || dir == "/" || path[dir.size()] == '/';
}

Result<Resolution> ResolveDir(std::string_view path) {
    std::string start(path);
    if (!start.starts_with('/')) {
        std::error_code ec;
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (ec) return Error("getwd: " + SystemReason(ec.value()));
        // A relative value is resolved from the installer's working directory.
        start = cwd.string() + "/" + start;
    }
    std::vector<std::string> pending;
    PushNames(start, pending);
    Resolution out{.path = "/"};
    bool exists = true;
    int links = 0;
    // Takes one name at a time, and out.path never holds a link. A link's target names replace the
    // link on the stack, so they are resolved before the names that followed it.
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
        // Once a name is missing, the rest are only appended, because nothing below it exists to
        // stat.
        if (!exists) {
            out.path = next;
            continue;
        }
        struct stat dir {};
        // The directory checked is the one holding next, so the two findings always name an
        // ancestor and never the final path itself.
        if (::stat(out.path.c_str(), &dir) != 0) return PathError("stat", out.path, errno);
        if (S_ISDIR(dir.st_mode)) {
            if (out.userWritable.empty() && UserWritable(out.path, dir)) out.userWritable = out.path;
            if (out.closed.empty() && (dir.st_mode & S_IXOTH) == 0) {
                out.closed = out.path;
                out.closedMode = dir.st_mode & 07777;
            }
        }
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            // ENOENT or ENOTDIR means the rest does not exist yet, which a directory still to be
            // made allows. Any other failure ends the resolution.
            if (errno != ENOENT && errno != ENOTDIR) return PathError("lstat", next, errno);
            exists = false;
            out.path = next;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            out.path = next;
            continue;
        }
        // The kernel's limit on links is kept, and a loop fails with ELOOP against the whole start
        // path.
        if (++links > kMaxLinks) return PathError("stat", start, ELOOP);
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(next, ec);
        if (ec) return PathError("readlink", next, ec.value());
        // An absolute target restarts at the root. A relative one continues from out.path, the
        // link's own directory.
        if (target.is_absolute()) out.path = "/";
        PushNames(target.string(), pending);
    }
    return out;
}

std::string ResolvedDir(const std::string& path) {
    Result<Resolution> resolution = ResolveDir(path);
    // When resolution fails the lexical form is returned, so callers always get a path.
    return resolution ? resolution->path : CanonicalDir(path);
}

DirVerdict CheckDirValue(std::string_view value, DirUse use) {
    // kNew gets the strictest rules, kInstalled the looser ones for values already in use, and any
    // other use only the location rules.
    std::optional<std::string> (*rules)(std::string_view) = use == DirUse::kNew         ? ProductDirReason
                                                            : use == DirUse::kInstalled ? InstalledDirReason
                                                                                        : UnsafeDirReason;
    DirVerdict verdict{.canonical = CanonicalDir(value)};
    // The text is judged first, so a relative value or "/etc" is refused before the file system is
    // read.
    verdict.reason = rules(verdict.canonical);
    if (verdict.reason) return verdict;
    Result<Resolution> resolution = ResolveDir(verdict.canonical);
    if (!resolution) {
        verdict.reason = "cannot be resolved: " + resolution.error().text();
        return verdict;
    }
    verdict.resolved = resolution->path;
    // The resolved path is judged again: "/data/zelk" as a link to "/usr/lib" is refused as a
    // system directory.
    verdict.reason = rules(verdict.resolved);
    if (!verdict.reason && !resolution->userWritable.empty()) {
        verdict.reason =
            fmt::format("below {}, which a user other than root can write", PlainOrQuoted(resolution->userWritable));
    }
    // Only a new directory must be searchable by others, since its services run as another user.
    if (!verdict.reason && use == DirUse::kNew && !resolution->closed.empty()) {
        verdict.reason = fmt::format(
            "below {} (mode {:04o}), which other users may not search, so the product's services could not reach it",
            PlainOrQuoted(resolution->closed), resolution->closedMode);
    }
    return verdict;
}

std::optional<std::string> UnsafeDirReason(std::string_view canonical) {
    if (!canonical.starts_with('/')) return "not an absolute path";
    if (canonical == "/") return "the root directory";
    for (std::string_view system : kSystemDirs) {
        // This asks whether a system directory lies within the candidate. It refuses "/opt" and
        // "/var", parents of system directories such as "/" and "/usr" too, yet "/opt/zelk"
        // passes.
        if (IsWithin(system, canonical)) return "a system directory";
    }
    return std::nullopt;
}

std::optional<std::string> ProductDirReason(std::string_view canonical) {
    if (!canonical.starts_with('/')) return "not an absolute path";
    // Limited to ASCII letters, digits and a few marks, so every file the value lands in reads it
    // plainly.
    if (!std::all_of(canonical.begin(), canonical.end(), IsDirChar)) {
        return "only ASCII letters, digits and the characters / . _ - + @ are allowed";
    }
    return UnsafeDirReason(canonical);
}

std::optional<std::string> InstalledDirReason(std::string_view canonical) {
    if (!canonical.starts_with('/')) return "not an absolute path";
    if (HasControlChar(canonical)) return "holds a control character";
    for (std::size_t pos = 0; pos < canonical.size();) {
        const Rune rune = DecodeRune(canonical, pos);
        // Only a one-byte replacement marks a bad byte; an encoded U+FFFD takes three bytes and
        // passes.
        if (rune.value == kReplacementChar && rune.size == 1) return "holds a byte that is not UTF-8";
        pos += rune.size;
    }
    // Names the first such character found, for example "$" in "/srv/a$b".
    if (const std::size_t at = canonical.find_first_of(kMeaningfulInFiles); at != std::string_view::npos) {
        return fmt::format("holds {}, which the unit files, the NGINX site or a Java option would read otherwise",
                           Quote(canonical.substr(at, 1)));
    }
    return UnsafeDirReason(canonical);
}

std::string ResolvesTo(const DirVerdict& verdict) {
    // Empty when resolution failed or changed nothing, so messages add the resolved path only when
    // it differs.
    if (verdict.resolved.empty() || verdict.resolved == verdict.canonical) return "";
    return fmt::format(" (resolves to {})", Quote(verdict.resolved));
}

}  // namespace zelk::ops
