// Files below a root: the walk-down opener, the readers, the one copy and
// the atomic replace, against files the tests make in a temporary directory.
#include "ops/file_below.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ops/files.h"
#include "support/file_mode.h"
#include "support/hang_guard.h"
#include "support/log_capture.h"
#include "support/log_lines.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

// This binary links with the random source and renameat2 wrapped
// (tests/CMakeLists.txt), so that a case can make a temporary file's random
// name collide, or a file system refuse RENAME_NOREPLACE, at a known call.

// The bytes the next calls of the random source give, one call each, every
// byte of its buffer that one; the real source once none is left.
std::vector<unsigned char> g_random_fills;
// The errno the next call of renameat2 fails with; 0: the real call.
int g_renameat2_error = 0;

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): the names the linker's --wrap gives.
extern "C" ssize_t __real_getrandom(void* buffer, size_t length, unsigned int flags);
extern "C" ssize_t __wrap_getrandom(void* buffer, size_t length, unsigned int flags) {
    if (g_random_fills.empty()) return __real_getrandom(buffer, length, flags);
    std::memset(buffer, g_random_fills.front(), length);
    g_random_fills.erase(g_random_fills.begin());
    return static_cast<ssize_t>(length);
}
extern "C" int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags);
extern "C" int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    if (g_renameat2_error == 0) return __real_renameat2(from_dir, from, to_dir, to, flags);
    errno = std::exchange(g_renameat2_error, 0);
    return -1;
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

namespace zelk::ops {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

using test::ModeOf;
using test::Owned;
using test::OwnerAndMode;
using test::UmaskScope;

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// What is at a path, without following a link there: a file's content and
// mode, "-> target" for a link, "<fifo>", "<dir>", "" for nothing.
std::string Entry(const fs::path& path) {
    const fs::file_status st = fs::symlink_status(path);
    if (fs::is_symlink(st)) return "-> " + fs::read_symlink(path).string();
    if (fs::is_fifo(st)) return "<fifo>";
    if (fs::is_directory(st)) return "<dir>";
    if (!fs::exists(st)) return "";
    return test::Slurp(path) + fmt::format(" ({:o})", ModeOf(path));
}

TEST(CopyFile, NewDestinationGetsModeUnderTheMask) {
    // Larger than the copy buffer, with bytes of every value.
    std::string content;
    for (int i = 0; i < 200000; ++i) content += static_cast<char>(i * 7 % 256);
    const struct {
        mode_t mask;
        unsigned mode;
    } cases[] = {{022, 0644}, {077, 0600}, {0, 0666}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        test::TempDir dir;
        test::Spit(dir / "src", content, 0700);
        UmaskScope mask(c.mask);
        test::LogCapture log;
        EXPECT_TRUE(CopyFile({dir.path(), "src"}, {dir.path(), "dst"}).value_or(false));
        EXPECT_EQ(test::Slurp(dir / "dst"), content);
        EXPECT_EQ(ModeOf(dir / "dst"), c.mode);
        EXPECT_EQ(log.lines(), (Lines{"info: Copy " + (dir / "src"), "info:   To " + (dir / "dst")}));
        EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"dst", "src"}));
    }
}

TEST(CopyFile, ExistingDestinationIsReplacedAndKeepsItsModeAndOwner) {
    test::TempDir dir;
    test::Spit(dir / "src", "new\n");
    test::Spit(dir / "dst", "old content that is longer\n", 0600);
    ASSERT_EQ(::chown((dir / "dst").c_str(), 1234, 4321), 0);
    UmaskScope mask(022);
    test::LogCapture log;
    EXPECT_TRUE(CopyFile({dir.path(), "src"}, {dir.path(), "dst"}).value_or(false));
    EXPECT_EQ(test::Slurp(dir / "dst"), "new\n");
    EXPECT_EQ(OwnerAndMode(dir / "dst"), (Owned{1234, 4321, 0600}));
}

TEST(CopyFile, OntoItselfKeepsTheContent) {
    test::TempDir dir;
    test::Spit(dir / "install.log", "INFO [..] line\n");
    fs::create_hard_link(dir / "install.log", dir / "linked.log");
    for (const std::string& destination :
         {std::string("install.log"), std::string("./install.log"), std::string("linked.log")}) {
        SCOPED_TRACE(destination);
        test::LogCapture log;
        EXPECT_TRUE(CopyFile({dir.path(), "install.log"}, {dir.path(), destination}).value_or(false));
        EXPECT_EQ(test::Slurp(dir / "install.log"), "INFO [..] line\n");
        EXPECT_EQ(test::Slurp(dir / destination), "INFO [..] line\n");
        EXPECT_EQ(log.lines(),
                  (Lines{"info: Copy " + (dir / "install.log"), "info:   To " + JoinPath(dir.path(), destination)}));
    }
}

// Each failure is logged as the copy's step that met it and returned, and no
// destination file is left behind.
TEST(CopyFile, FailuresAreLoggedAndReturned) {
    test::HangGuard guard;
    test::TempDir dir;
    test::Spit(dir / "src", "data");
    fs::create_directory(dir / "a-directory");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const std::string src = dir / "src", missing = dir / "missing", folder = dir / "a-directory";
    const std::string pipe = dir / "pipe", dst = dir / "dst", in_missing = dir / "no/dst";
    const struct {
        std::string source;  // below dir
        std::string destination;
        rlim_t size_limit;
        Lines lines;
        std::string error;
    } cases[] = {
        {"missing",
         "dst",
         RLIM_INFINITY,
         {"info: Copy " + missing, "info:   To " + dst,
          "error: Unable to access file: " + missing + ". Error: open " + missing + ": no such file or directory"},
         "open " + missing + ": no such file or directory"},
        {"src",
         "no/dst",
         RLIM_INFINITY,
         {"info: Copy " + src, "info:   To " + in_missing,
          "error: Unable to create file: " + in_missing + ". Error: open " + in_missing +
              ": no such file or directory"},
         "open " + in_missing + ": no such file or directory"},
        {"src",
         "dst",
         2,
         {"info: Copy " + src, "info:   To " + dst,
          "error: Unable to copy " + src + " to " + dst + ". Error: write " + dst + ": file too large"},
         "write " + dst + ": file too large"},
        {"a-directory",
         "dst",
         RLIM_INFINITY,
         {"warning: Not copying " + folder + ". Error: read " + folder + ": is a directory"},
         "read " + folder + ": is a directory"},
        {"pipe",
         "dst",
         RLIM_INFINITY,
         {"warning: Not copying " + pipe + ". Error: read " + pipe + ": not a regular file"},
         "read " + pipe + ": not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        test::LogCapture log;
        Result<bool> copied = false;
        {
            test::FileSizeLimit limit(c.size_limit);
            copied = CopyFile({dir.path(), c.source}, {dir.path(), c.destination});
        }
        EXPECT_EQ(copied.error().text(), c.error);
        EXPECT_EQ(log.lines(), c.lines);
        EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a-directory", "pipe", "src"}));
    }
}

// A missing source with missing_is_fine is no failure and logs nothing.
TEST(CopyFile, MissingSourceMayBeFine) {
    test::TempDir dir;
    test::LogCapture log;
    for (const char* source : {"missing", "no/dir/missing"}) {
        Result<bool> copied = CopyFile({dir.path(), source}, {dir.path(), "dst"}, {.missing_is_fine = true});
        ASSERT_TRUE(copied) << copied.error().text();
        EXPECT_FALSE(*copied);
    }
    EXPECT_EQ(log.lines(), Lines{});
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The one copy, from a tree another user may write to into another: only a
// regular file reached without a link is copied, and whatever the outcome
// the destination holds either what it held or the whole copy, with no
// temporary file left beside it.
TEST(CopyBelow, CopiesOnlyARegularFileAndPutsItInPlaceWhole) {
    test::HangGuard guard;
    const std::string loop = ": too many levels of symbolic links";
    using Setup = std::function<void(const fs::path& dir)>;
    const auto link = [](const std::string& at, const std::string& to) {
        return [=](const fs::path& dir) { fs::create_symlink(dir / to, dir / at); };
    };
    const Setup taken = [](const fs::path& dir) { test::Spit(dir / "to/keys", "taken\n", 0600); };
    const Setup directory = [](const fs::path& dir) { fs::create_directories(dir / "to/keys"); };
    const struct {
        const char* name;
        std::string source = "etc/keys";   // below <dir>/from, which holds etc/keys
        std::string destination = "keys";  // below <dir>/to
        CopyOptions options = {};
        Setup setup = {};
        rlim_t size_limit = RLIM_INFINITY;
        std::string result = "copied";      // "copied", "missing", or the error with <dir> for the directory
        std::string after = "k=1\n (644)";  // Entry of the destination afterwards; "<kept>": as it was
        Owned owned = {0, 0, 0644};         // the copy's owner and mode
    } cases[] = {
        {.name = "a regular file"},
        {.name = "a link at the source's name",
         .source = "etc/link",
         .setup = link("from/etc/link", "secret"),
         .result = "open <dir>/from/etc/link" + loop,
         .after = ""},
        {.name = "a link on the way to the source",
         .source = "linked/keys",
         .setup = link("from/linked", "elsewhere"),
         .result = "open <dir>/from/linked" + loop,
         .after = ""},
        {.name = "a FIFO source",
         .source = "etc/pipe",
         .setup = [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "from/etc/pipe").c_str(), 0600), 0); },
         .result = "read <dir>/from/etc/pipe: not a regular file",
         .after = ""},
        {.name = "a directory source", .source = "etc", .result = "read <dir>/from/etc: is a directory", .after = ""},
        {.name = "a missing source",
         .source = "etc/missing",
         .result = "open <dir>/from/etc/missing: no such file or directory",
         .after = ""},
        {.name = "a missing source that may be",
         .source = "etc/missing",
         .options = {.missing_is_fine = true},
         .result = "missing",
         .after = ""},
        {.name = "a missing directory that may be",
         .source = "none/keys",
         .options = {.missing_is_fine = true},
         .result = "missing",
         .after = ""},
        {.name = "new-only over a file",
         .options = {.new_only = true},
         .setup = taken,
         .result = "open <dir>/to/keys: file exists",
         .after = "<kept>"},
        {.name = "new-only over a dangling link",
         .options = {.new_only = true},
         .setup = link("to/keys", "gone"),
         .result = "open <dir>/to/keys: file exists",
         .after = "<kept>"},
        {.name = "new-only over a directory",
         .options = {.new_only = true},
         .setup = directory,
         .result = "open <dir>/to/keys: file exists",
         .after = "<kept>"},
        // The file is linked in place of the rename, and the temporary name
        // removed.
        {.name = "new-only on a file system without RENAME_NOREPLACE",
         .options = {.new_only = true},
         .setup = [](const fs::path&) { g_renameat2_error = EINVAL; }},
        {.name = "a directory at the destination's name",
         .setup = directory,
         .result = "open <dir>/to/keys: is a directory",
         .after = "<kept>"},
        {.name = "a link at the destination's name", .setup = link("to/keys", "secret")},
        {.name = "a link on the way to the destination",
         .destination = "linked/keys",
         .setup = link("to/linked", "elsewhere"),
         .result = "open <dir>/to/linked" + loop,
         .after = "<kept>"},
        {.name = "the source's mode and owner kept",
         .options = {.keep_mode_and_owner = true},
         .setup =
             [](const fs::path& dir) {
                 test::Spit(dir / "to/keys", "old\n", 0644);
                 ASSERT_EQ(::chown((dir / "from/etc/keys").c_str(), 1234, 4321), 0);
                 ASSERT_EQ(::chmod((dir / "from/etc/keys").c_str(), 0440), 0);
             },
         .after = "k=1\n (440)",
         .owned = {1234, 4321, 0440}},
        {.name = "an existing destination's mode and owner kept",
         .setup =
             [](const fs::path& dir) {
                 test::Spit(dir / "to/keys", "a longer old content\n", 0600);
                 ASSERT_EQ(::chown((dir / "to/keys").c_str(), 1234, 4321), 0);
             },
         .after = "k=1\n (600)",
         .owned = {1234, 4321, 0600}},
        {.name = "a full disk while copying",
         .setup = taken,
         .size_limit = 2,
         .result = "write <dir>/to/keys: file too large",
         .after = "<kept>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::Spit(dir / "secret", "root only\n", 0600);
        test::Spit(dir / "elsewhere/keys", "root only\n", 0600);
        test::Spit(dir / "from/etc/keys", "k=1\n", 0644);
        fs::create_directories(dir / "to");
        if (c.setup) c.setup(dir.path());
        const fs::path destination = dir.path() / "to" / c.destination;
        const std::string before = Entry(destination);
        const std::set<std::string> names = Names(dir / "to");
        UmaskScope mask(022);
        test::LogCapture log;
        Result<bool> copied = false;
        {
            test::FileSizeLimit limit(c.size_limit);
            copied = CopyBelow({dir / "from", c.source}, {dir / "to", c.destination}, c.options);
        }
        std::string result = c.result;
        if (const std::size_t at = result.find("<dir>"); at != std::string::npos) result.replace(at, 5, dir.path());
        EXPECT_EQ(!copied ? copied.error().text() : *copied ? "copied" : "missing", result);
        EXPECT_EQ(Entry(destination), c.after == "<kept>" ? before : c.after);
        // No temporary file is left, and the files the links name stay.
        std::set<std::string> left = names;
        if (result == "copied") {
            EXPECT_EQ(OwnerAndMode(destination), c.owned);
            left.insert(fs::path(c.destination).filename());
        }
        EXPECT_EQ(Names(dir / "to"), left);
        EXPECT_EQ(test::Slurp(dir / "secret"), "root only\n");
        EXPECT_EQ(test::Slurp(dir / "elsewhere/keys"), "root only\n");
        EXPECT_EQ(test::Slurp(dir / "from/etc/keys"), "k=1\n");
        EXPECT_EQ(log.lines(), Lines{});
        EXPECT_EQ(std::exchange(g_renameat2_error, 0), 0) << "renameat2 was not called";
    }
}

// The kept copy of a file (the keys file beside itself) has its bytes, mode
// and owner, whatever the file-creation mask.
TEST(CopyBelow, KeepsTheBytesAndTheModeWhateverTheMask) {
    std::string content;
    for (int i = 0; i < 100000; ++i) content += static_cast<char>(i * 13 % 256);
    for (const unsigned mode : {0400u, 0640u, 0751u}) {
        SCOPED_TRACE(mode);
        test::TempDir dir;
        test::Spit(dir / "keys", content, mode);
        UmaskScope mask(077);
        ASSERT_TRUE(CopyBelow({dir.path(), "keys"}, {dir.path(), "keys.20240102030405"},
                              {.keep_mode_and_owner = true, .new_only = true})
                        .value_or(false));
        EXPECT_EQ(test::Slurp(dir / "keys.20240102030405"), content);
        EXPECT_EQ(OwnerAndMode(dir / "keys.20240102030405"), OwnerAndMode(dir / "keys"));
    }
}

// A file of the given size holding data only at the given places; the
// rest is a hole.
struct Sparse {
    std::uint64_t size;
    std::vector<std::pair<std::uint64_t, std::string>> data;  // offset, bytes
};

void MakeSparse(const std::string& path, const Sparse& file) {
    std::ofstream(path).close();
    fs::resize_file(path, file.size);
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    for (const auto& [offset, bytes] : file.data) {
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_TRUE(out.flush()) << path;
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// The copy of a sparse file keeps its holes: it takes no more blocks than
// its source and reads byte for byte the same, zeros in the holes, the last
// hole included. A gigabyte of holes is not written out.
TEST(CopyBelow, KeepsTheHolesOfASparseFile) {
    std::string block;
    for (int i = 0; i < 8192; ++i) block += static_cast<char>(i * 31 % 251 + 1);
    constexpr std::uint64_t kKiB = 1024, kGiB = kKiB * kKiB * kKiB;
    const struct {
        const char* name;
        Sparse file;
        bool compare_whole;  // else only the data places, the size and the blocks
    } cases[] = {
        {"data between holes", {1024 * kKiB, {{0, block}, {300 * kKiB, block}, {1000 * kKiB, "end"}}}, true},
        {"ending in a hole", {2048 * kKiB, {{64 * kKiB, block}}}, true},
        {"only a hole", {512 * kKiB, {}}, true},
        {"no hole", {8 * kKiB, {{0, block}}}, true},
        {"a gigabyte", {kGiB, {{0, block}, {kGiB / 2, block}, {kGiB - 3, "end"}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        MakeSparse(dir / "src", c.file);
        ASSERT_TRUE(CopyBelow({dir.path(), "src"}, {dir.path(), "dst"}).value_or(false));
        const struct stat src = StatOf(dir / "src"), dst = StatOf(dir / "dst");
        EXPECT_EQ(static_cast<std::uint64_t>(dst.st_size), c.file.size);
        EXPECT_LE(dst.st_blocks, src.st_blocks);
        if (c.compare_whole) {
            EXPECT_TRUE(test::Slurp(dir / "dst") == test::Slurp(dir / "src"));
            continue;
        }
        std::ifstream in(dir / "dst", std::ios::binary);
        for (const auto& [offset, bytes] : c.file.data) {
            std::string read(bytes.size(), '\0');
            in.seekg(static_cast<std::streamoff>(offset));
            in.read(read.data(), static_cast<std::streamsize>(read.size()));
            EXPECT_TRUE(read == bytes) << offset;
        }
    }
}

// A link planted where a file is written would send root's write elsewhere.
TEST(Writers, NeverWriteThroughALinkAtTheDestination) {
    test::TempDir dir;
    test::Spit(dir / "shadow", "host file\n", 0640);
    test::Spit(dir / "src", "new\n");
    const std::string link = dir / "zelk.json";

    // The copies and the replacing writer put their file in its place.
    const std::function<Error()> writers[] = {
        [&] {
            return CopyFile({dir.path(), "src"}, {dir.path(), "zelk.json"}).error();
        },
        [&] {
            return CopyBelow({dir.path(), "src"}, {dir.path(), "zelk.json"}).error();
        },
        [&] {
            return ReplaceFileBelow({dir.path(), "zelk.json"}, "new\n");
        },
    };
    for (const auto& write : writers) {
        fs::remove(link);
        fs::create_symlink(dir / "shadow", link);
        test::LogCapture log;
        EXPECT_FALSE(write().failed());
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(test::Slurp(link), "new\n");
    }
    EXPECT_EQ(test::Slurp(dir / "shadow"), "host file\n");
    EXPECT_EQ(ModeOf(dir / "shadow"), 0640u);
}

// Readers of files below a root: a link at the name or on the way is
// refused, as are a FIFO (without waiting) and a directory.
TEST(ReadFileBelow, TakesOnlyARegularFileReachedWithoutALink) {
    test::HangGuard guard;
    test::TempDir dir;
    test::Spit(dir / "secret", "root only\n", 0600);
    test::Spit(dir / "root/etc/rabbitmq.json", "{}\n");
    fs::create_symlink(dir / "secret", dir / "root/etc/link.json");
    fs::create_symlink("rabbitmq.json", dir / "root/etc/near.json");
    fs::create_symlink(dir.path(), dir / "root/linked");
    ASSERT_EQ(::mkfifo((dir / "root/etc/pipe.json").c_str(), 0600), 0);
    fs::create_symlink(dir / "root", dir / "root-link");
    const std::string root = dir / "root";
    const std::string loop = ": too many levels of symbolic links";
    const struct {
        std::string root;
        std::string relative;
        std::string result;  // the content, or the error
    } cases[] = {
        {root, "etc/rabbitmq.json", "{}\n"},
        {root, "./etc//rabbitmq.json", "{}\n"},
        // The root itself may be a link.
        {dir / "root-link", "etc/rabbitmq.json", "{}\n"},
        {root, "etc/link.json", "open " + root + "/etc/link.json" + loop},
        {root, "etc/near.json", "open " + root + "/etc/near.json" + loop},
        {root, "linked/secret", "open " + root + "/linked" + loop},
        {root, "etc/pipe.json", "read " + root + "/etc/pipe.json: not a regular file"},
        {root, "etc", "read " + root + "/etc: is a directory"},
        {root, "etc/missing.json", "open " + root + "/etc/missing.json: no such file or directory"},
        {root, "none/missing.json", "open " + root + "/none/missing.json: no such file or directory"},
        {root, "etc/rabbitmq.json/x", "open " + root + "/etc/rabbitmq.json/x: not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        Result<std::string> content = ReadFileBelow({c.root, c.relative}, kAnySize);
        EXPECT_EQ(content ? *content : content.error().text(), c.result);
    }
}

// The bytes this process has had from read(2) so far, by the kernel's count;
// none where the kernel keeps no count.
std::optional<std::uint64_t> BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value) {
        if (name == "rchar:") return value;
    }
    return std::nullopt;
}

// A reader stops one byte past its bound, whatever the size of the file: a
// file at the bound is read whole, one past it or far past it is refused
// with the bound in the error.
TEST(ReadFileBelow, ReadsNoMoreThanOneBytePastItsBound) {
    test::TempDir dir;
    test::Spit(dir / "exact", std::string(4096, 'x'));
    test::Spit(dir / "over", std::string(4097, 'x'));
    {
        std::ofstream(dir / "huge").close();
        // Sparse: a gigabyte to read, none on the disk.
        fs::resize_file(dir / "huge", std::uintmax_t{1} << 30);
    }
    const auto below = [&](const std::string& name, std::size_t max) { return ReadFileBelow({dir.path(), name}, max); };
    const auto by_path = [&](const std::string& name, std::size_t max) { return ReadWholeFile(dir / name, max); };
    const struct {
        std::string name;
        std::size_t max;
        std::string result;  // the content, or the error
    } cases[] = {
        {"exact", 4096, std::string(4096, 'x')},
        {"over", 4096, "read " + (dir / "over") + ": larger than 4 KiB"},
        {"exact", 4095, "read " + (dir / "exact") + ": larger than 4095 bytes"},
        {"huge", std::size_t{1} << 20, "read " + (dir / "huge") + ": larger than 1 MiB"},
    };
    for (const auto& read : {std::function(below), std::function(by_path)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + " " + std::to_string(c.max));
            const std::optional<std::uint64_t> before = BytesRead();
            Result<std::string> content = read(c.name, c.max);
            const std::optional<std::uint64_t> after = BytesRead();
            EXPECT_EQ(content ? *content : content.error().text(), c.result);
            // Reading the count takes a few hundred bytes itself.
            if (before && after) {
                EXPECT_LE(*after - *before, c.max + 1 + 4096);
            }
        }
    }
}

// An existing file keeps its mode and owner and a new one gets the mode less
// the mask, unless the mode is to be set always: then the file has the mode
// as given, and an existing file still its owner.
TEST(ReplaceFileAtPath, KeepsModeAndOwnerOrSetsTheMode) {
    test::TempDir dir;
    const std::string path = dir / "environment";
    test::Spit(path, "a longer old content\n", 0640);
    ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
    UmaskScope mask(077);
    ASSERT_FALSE(ReplaceFileAtPath(path, "new\n").failed());
    EXPECT_EQ(test::Slurp(path), "new\n");
    EXPECT_EQ(OwnerAndMode(path), (Owned{1234, 4321, 0640}));

    ASSERT_FALSE(ReplaceFileAtPath(dir / "new", "x", 0644).failed());
    EXPECT_EQ(OwnerAndMode(dir / "new"), (Owned{::geteuid(), ::getegid(), 0600}));

    ASSERT_FALSE(ReplaceFileAtPath(path, "set\n", 0604, LinkAtPath::kFollow, SetMode::kAlways).failed());
    EXPECT_EQ(test::Slurp(path), "set\n");
    EXPECT_EQ(OwnerAndMode(path), (Owned{1234, 4321, 0604}));
    ASSERT_FALSE(ReplaceFileAtPath(dir / "set", "x", 0644, LinkAtPath::kFollow, SetMode::kAlways).failed());
    EXPECT_EQ(OwnerAndMode(dir / "set"), (Owned{::geteuid(), ::getegid(), 0644}));
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"environment", "new", "set"}));
}

// A link at the path is followed where only root can have made it and no
// one else can turn the write elsewhere: the directory holding each link on
// the way and the one holding the file are root's and writable by neither
// group nor others. The file it leads to gets the content and keeps its
// mode; the links stay. Any other link is the write's error, and the link
// and the file it names are left as they were. kFollow follows any link.
TEST(ReplaceFileAtPath, ALinkIsFollowedWhereOnlyRootWrites) {
    if (::geteuid() != 0) GTEST_SKIP() << "root-only directories are root's";
    using Setup = std::function<void(const fs::path& dir)>;
    const auto open_to = [](const char* sub, fs::perms perms) {
        return [=](const fs::path& dir) { fs::permissions(dir / sub, perms); };
    };
    const auto owned_by = [](const char* sub, uid_t uid) {
        return [=](const fs::path& dir) { ASSERT_EQ(::chown((dir / sub).c_str(), uid, 0), 0); };
    };
    const fs::perms group_writable =
        fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec;
    const struct {
        const char* name;
        std::string link = "real/environment";  // the link at <dir>/etc/environment, "<dir>" standing for dir
        Setup setup = {};
        LinkAtPath mode = LinkAtPath::kFollowWhereOnlyRootWrites;
        bool followed = true;
    } cases[] = {
        {.name = "relative, root's directories"},
        {.name = "absolute, root's directories", .link = "<dir>/etc/real/environment"},
        {.name = "through a second link in root's directory", .link = "../etc/moved"},
        {.name = "to a file not there yet", .link = "real/new"},
        {.name = "in a directory others can write",
         .setup = open_to("etc", fs::perms::all | fs::perms::sticky_bit),
         .followed = false},
        {.name = "in a directory of another user", .setup = owned_by("etc", 1000), .followed = false},
        {.name = "in a directory its group can write", .setup = open_to("etc", group_writable), .followed = false},
        {.name = "to a directory others can write",
         .setup = open_to("etc/real", fs::perms::all | fs::perms::sticky_bit),
         .followed = false},
        {.name = "to a directory of another user", .setup = owned_by("etc/real", 1000), .followed = false},
        {.name = "through a link in a directory others can write",
         .link = "<dir>/open/environment",
         .setup = open_to("open", fs::perms::all | fs::perms::sticky_bit),
         .followed = false},
        {.name = "followed wherever it leads",
         .setup = open_to("etc", fs::perms::all | fs::perms::sticky_bit),
         .mode = LinkAtPath::kFollow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        UmaskScope mask(022);
        test::Spit(dir / "etc/real/environment", "A=1\n", 0600);
        fs::create_symlink("real/environment", dir / "etc/moved");
        fs::create_directories(dir / "open");
        fs::create_symlink(dir / "etc/real/environment", dir / "open/environment");
        std::string link = c.link;
        if (link.starts_with("<dir>")) link.replace(0, 5, dir.path());
        fs::create_symlink(link, dir / "etc/environment");
        if (c.setup) c.setup(dir.path());
        const bool new_file = c.link == "real/new";
        const fs::path file = dir / (new_file ? "etc/real/new" : "etc/real/environment");

        EXPECT_EQ(ReplaceFileAtPath(dir / "etc/environment", "B=2\n", 0644, c.mode).text(),
                  c.followed ? "" : "open " + (dir / "etc/environment") + ": too many levels of symbolic links");
        EXPECT_EQ(fs::read_symlink(dir / "etc/environment"), link);
        EXPECT_EQ(test::Slurp(dir / "etc/real/environment"), c.followed && !new_file ? "B=2\n" : "A=1\n");
        if (c.followed) {
            EXPECT_EQ(test::Slurp(file), "B=2\n");
            EXPECT_EQ(ModeOf(file), new_file ? 0644u : 0600u);
        }
        std::set<std::string> real = {"environment"};
        if (c.followed && new_file) real.insert("new");
        EXPECT_EQ(Names(dir / "etc/real"), real);
        EXPECT_EQ(Names(dir / "etc"), (std::set<std::string>{"environment", "moved", "real"}));
    }
}

// A child that replaces path with content, its file size limited to limit
// bytes and SIGXFSZ left to end it: a run killed in the middle of the write.
// Returns how the child ended.
int ReplaceInAChildKilledMidWrite(const std::string& path, const std::string& content, rlim_t limit) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct rlimit lower {};
        (void)::getrlimit(RLIMIT_FSIZE, &lower);
        lower.rlim_cur = limit;
        (void)::setrlimit(RLIMIT_FSIZE, &lower);
        (void)::signal(SIGXFSZ, SIG_DFL);
        (void)ReplaceFileAtPath(path, content);
        ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
}

// Whatever stops the replacement, the name holds the old file whole, with
// its bytes, mode and owner, or nothing where nothing was. A write cut short
// (a full disk) leaves no temporary file; a run killed while writing leaves
// at most one, which has the file's mode and owner already. A temporary
// name already taken (an earlier run's, or anyone's in a directory others
// can write) is left as it is, and another name drawn.
TEST(ReplaceFileAtPath, AFailedReplaceLeavesTheFileAsItWas) {
    const std::string before = "PATH=\"/usr/bin\"\nNRVL_HOME=/opt/zelk\nLANG=C\n";
    const std::string after = "PATH=\"/usr/bin\"\nLANG=C\n";
    const struct {
        const char* name;
        bool exists = true;       // the file is there before
        bool temp_taken = false;  // the first temporary name drawn is taken
        rlim_t size_limit = RLIM_INFINITY;
        bool killed = false;     // SIGXFSZ ends the replacing process at the limit
        const char* error = "";  // after the path; "" for a replacement
    } cases[] = {
        {.name = "WriteCutShort", .size_limit = 10, .error = ": file too large"},
        {.name = "NewFileCutShort", .exists = false, .size_limit = 10, .error = ": file too large"},
        {.name = "KilledWhileWriting", .size_limit = 10, .killed = true},
        {.name = "TemporaryNameTaken", .temp_taken = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir / "environment";
        if (c.exists) {
            test::Spit(path, before, 0640);
            ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
        }
        // The name the first draw gives, all its random bytes zero.
        const std::string taken = ".environment.000000000000";
        if (c.temp_taken) {
            test::Spit(dir / taken, "an earlier run's\n", 0600);
            g_random_fills = {0};
        }
        const bool failed = c.killed || std::string(c.error) != "";
        if (c.killed) {
            const int status = ReplaceInAChildKilledMidWrite(path, after, c.size_limit);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        } else {
            Error err;
            {
                test::FileSizeLimit limit(c.size_limit);
                err = ReplaceFileAtPath(path, after);
            }
            EXPECT_EQ(err.text(), failed ? "write " + path + c.error : "");
        }
        if (c.exists) {
            EXPECT_EQ(test::Slurp(path), failed ? before : after);
            EXPECT_EQ(OwnerAndMode(path), (Owned{1234, 4321, 0640}));
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        }
        std::set<std::string> left = Names(dir.path());
        if (c.killed) {
            // The one temporary file, beside the name it was to take.
            ASSERT_EQ(left.size(), 2u);
            const std::string temp = *left.begin();
            EXPECT_TRUE(temp.starts_with(".environment.")) << temp;
            EXPECT_EQ(OwnerAndMode(dir / temp), (Owned{1234, 4321, 0640}));
            EXPECT_EQ(test::Slurp(dir / temp), after.substr(0, c.size_limit));
            left.erase(temp);
        }
        std::set<std::string> want;
        if (c.exists) want.insert("environment");
        if (c.temp_taken) {
            want.insert(taken);
            EXPECT_EQ(test::Slurp(dir / taken), "an earlier run's\n");
            EXPECT_TRUE(g_random_fills.empty()) << "the random source was not drawn";
            g_random_fills.clear();
        }
        EXPECT_EQ(left, want);
    }

    test::TempDir dir;
    fs::create_directories(dir / "environment");
    EXPECT_EQ(ReplaceFileAtPath(dir / "environment", "x").text(), "open " + (dir / "environment") + ": is a directory");
}

}  // namespace
}  // namespace zelk::ops
