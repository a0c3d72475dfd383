#include "ops/product_dirs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "ops/ascii.h"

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

std::string ResolvedDir(const std::string& path) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec) return CanonicalDir(path);
    return CanonicalDir(resolved.string());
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

}  // namespace zelk::ops
