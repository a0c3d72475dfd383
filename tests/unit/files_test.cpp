// File utilities against files the tests make in a temporary directory.
#include "ops/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <thread>

#include "ops/line_reader.h"
#include "ops/unique_fd.h"
#include "support/file_mode.h"
#include "support/hang_guard.h"
#include "support/log_capture.h"
#include "support/log_lines.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::ops {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

using test::ModeOf;
using test::UmaskScope;

struct Owned {
    uid_t uid;
    gid_t gid;
    unsigned mode;
    bool operator==(const Owned&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Owned& o) {
    return os << o.uid << ":" << o.gid << " " << std::oct << o.mode << std::dec;
}

Owned OwnerAndMode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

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

// A link planted where a file is written would send root's write elsewhere.
TEST(Writers, NeverWriteThroughALinkAtTheDestination) {
    test::TempDir dir;
    test::Spit(dir / "shadow", "host file\n", 0640);
    test::Spit(dir / "src", "new\n");
    const std::string link = dir / "zelk.json";
    const std::string loop = "open " + link + ": too many levels of symbolic links";

    fs::create_symlink(dir / "shadow", link);
    EXPECT_EQ(WriteWholeFile(link, "new\n", 0644).text(), loop);
    EXPECT_TRUE(fs::is_symlink(link));

    // The copies and the replacing writers put their file in its place.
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

TEST(RenameDir, MovesTheTreeInPlace) {
    test::TempDir dir;
    test::Spit(dir / "home/etc/a.json", "{}\n");
    ASSERT_FALSE(RenameDir(dir / "home", dir / "backup").failed());
    EXPECT_FALSE(fs::exists(dir / "home"));
    EXPECT_EQ(test::Slurp(dir / "backup/etc/a.json"), "{}\n");
}

// Whatever is at the new name stays, an empty directory too (which rename
// alone would replace), and so does the tree.
TEST(RenameDir, NeverOverAnythingAtTheNewName) {
    for (const char* taken : {"empty directory", "directory", "file"}) {
        SCOPED_TRACE(taken);
        test::TempDir dir;
        test::Spit(dir / "home/a", "a\n");
        if (std::string(taken) == "file") {
            test::Spit(dir / "backup", "");
        } else {
            fs::create_directory(dir / "backup");
            if (std::string(taken) == "directory") test::Spit(dir / "backup/b", "b\n");
        }
        EXPECT_EQ(RenameDir(dir / "home", dir / "backup").text(),
                  "rename " + (dir / "home") + " " + (dir / "backup") + ": file exists");
        EXPECT_EQ(test::Slurp(dir / "home/a"), "a\n");
        EXPECT_TRUE(fs::exists(dir / "backup"));
    }
}

TEST(RenameDir, MissingHomeIsTheSystemsReason) {
    test::TempDir dir;
    EXPECT_EQ(RenameDir(dir / "home", dir / "backup").text(),
              "rename " + (dir / "home") + " " + (dir / "backup") + ": no such file or directory");
}

TEST(CheckLineInFile, SubstringPerLine) {
    const std::string at_limit(kMaxLineBytes, 'x');
    const std::string too_long(70000, 'x');
    const struct {
        std::string content;
        std::string text;
        bool found;
        bool too_long;
    } cases[] = {
        {"NRVL_HOME=/opt/zelk\n", "NRVL_HOME=/opt/zelk", true, false},
        {"A=1\nNRVL_HOME=/opt/zelk2\n", "NRVL_HOME=/opt/zelk", true, false},
        {"#NRVL_HOME=/opt/zelk", "NRVL_HOME=/opt/zelk", true, false},
        {"NRVL_HOME=/opt\n", "NRVL_HOME=/opt/zelk", false, false},
        {"NRVL_HOME=/opt\n/zelk\n", "NRVL_HOME=/opt\n/zelk", false, false},
        {"A=1\r\n", "A=1\r", false, false},
        {"A=1\r\n", "A=1", true, false},
        {"", "", false, false},
        {"\n", "", true, false},
        {"x", "", true, false},
        {too_long + "\nNEEDLE\n", "NEEDLE", false, true},
        {"NEEDLE\n" + too_long + "\n", "NEEDLE", true, false},
        {at_limit + "\nNEEDLE\n", "NEEDLE", true, false},
        {at_limit.substr(1) + "\r\nNEEDLE\n", "NEEDLE", true, false},
        {at_limit + "x\nNEEDLE\n", "NEEDLE", false, true},
        {at_limit.substr(1) + "y", "xy", true, false},
        {at_limit + "y", "xy", false, true},
    };
    test::TempDir dir;
    const std::string path = dir / "environment";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 40) + " / " + c.text);
        test::Spit(path, c.content);
        test::LogCapture log;
        Result<bool> found = CheckLineInFile(path, c.text);
        EXPECT_EQ(found.value_or(false), c.found);
        EXPECT_EQ(found.error().text(), c.too_long ? "read " + path + ": line too long" : "");
        EXPECT_EQ(!found, c.too_long);
        EXPECT_EQ(log.lines(), Lines{});
    }
}

TEST(CheckLineInFile, EqualsWantsTheWholeLine) {
    const struct {
        std::string content;
        std::string text;
        bool found;
    } cases[] = {
        {"NRVL_HOME=/opt/zelk\n", "NRVL_HOME=/opt/zelk", true},
        {"A=1\nNRVL_HOME=/opt/zelk2\n", "NRVL_HOME=/opt/zelk", false},
        {"#NRVL_HOME=/opt/zelk\n", "NRVL_HOME=/opt/zelk", false},
        {" NRVL_HOME=/opt/zelk\n", "NRVL_HOME=/opt/zelk", false},
        {"NRVL_HOME=/opt/zelk \t\r\n", "NRVL_HOME=/opt/zelk", true},
        {"A=1\nNRVL_HOME=/opt/zelk\r", "NRVL_HOME=/opt/zelk", true},
        {"NRVL_HOME=/opt/zelk\n", "NRVL_HOME=/opt/zelk ", true},
        {"\n", "", true},
        {"x\n", "", false},
        {"", "", false},
    };
    test::TempDir dir;
    const std::string path = dir / "environment";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content + " / " + c.text);
        test::Spit(path, c.content);
        Result<bool> found = CheckLineInFile(path, c.text, LineMatch::kEquals);
        ASSERT_TRUE(found) << found.error().text();
        EXPECT_EQ(*found, c.found);
    }
}

TEST(CheckLineInFile, MissingFile) {
    test::TempDir dir;
    Result<bool> found = CheckLineInFile(dir / "missing", "x");
    EXPECT_FALSE(found);
    EXPECT_EQ(found.error().text(), "open " + (dir / "missing") + ": no such file or directory");
}

// What may lie where a document is expected: only a regular file, through a
// link too, is opened for reading. A FIFO without a writer is refused
// without waiting, and a device that never ends (/dev/zero) is not read.
TEST(OpenForReading, TakesOnlyRegularFiles) {
    test::HangGuard guard;
    test::TempDir dir;
    test::Spit(dir / "file", "content\n");
    fs::create_symlink(dir / "file", dir / "link-to-file");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "link-to-zero");
    fs::create_directory(dir / "directory");
    const struct {
        std::string name;
        std::string error;  // "" when it opens
    } cases[] = {
        {"file", ""},
        {"link-to-file", ""},
        {"fifo", "read " + (dir / "fifo") + ": not a regular file"},
        {"link-to-zero", "read " + (dir / "link-to-zero") + ": not a regular file"},
        {"directory", "read " + (dir / "directory") + ": is a directory"},
        {"missing", "open " + (dir / "missing") + ": no such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<UniqueFd> fd = OpenForReading(dir / c.name);
        EXPECT_EQ(fd.error().text(), c.error);
        if (!fd) continue;
        std::string content;
        EXPECT_EQ(ReadAll(fd->get(), content), 0);
        EXPECT_EQ(content, "content\n");
    }
}

// The readers built on it give its error with the path.
TEST(OpenForReading, DocumentReadersRefuseAFifo) {
    test::HangGuard guard;
    test::TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(ReadWholeFile(fifo).error().text(), "read " + fifo + ": not a regular file");
    EXPECT_EQ(CheckLineInFile(fifo, "x").error().text(), "read " + fifo + ": not a regular file");
}

// A descriptor left non-blocking, with its input still to come, is waited
// for: only the end of the input ends the reading.
TEST(ReadSome, WaitsForInputOnANonBlockingDescriptor) {
    test::HangGuard guard;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    std::thread writer([&write_end] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(WriteAll(write_end.get(), "n\n"), 0);
        write_end.Reset();
    });
    LineReader reader(read_end.get());
    std::string line;
    EXPECT_EQ(reader.Next(line), LineReader::Status::kLine);
    EXPECT_EQ(line, "n");
    EXPECT_EQ(reader.Next(line), LineReader::Status::kEnd);
    writer.join();
}

TEST(WriteLineInFile, AppendsOneWholeLine) {
    const struct {
        std::string before;
        std::string after;
    } cases[] = {
        {"", "B=2\n"}, {"A=1\n", "A=1\nB=2\n"}, {"A=1", "A=1\nB=2\n"}, {"A=1\r\n", "A=1\r\nB=2\n"}, {"\n", "\nB=2\n"},
    };
    test::TempDir dir;
    const std::string path = dir / "environment";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        test::Spit(path, c.before, 0640);
        test::LogCapture log;
        EXPECT_FALSE(WriteLineInFile(path, "B=2").failed());
        EXPECT_EQ(test::Slurp(path), c.after);
        EXPECT_EQ(ModeOf(path), 0640u);
        EXPECT_EQ(log.lines(), Lines{});
    }
}

TEST(WriteLineInFile, MissingFileIsNotCreated) {
    test::TempDir dir;
    const std::string path = dir / "environment";
    EXPECT_EQ(WriteLineInFile(path, "B=2").text(), "open " + path + ": no such file or directory");
    EXPECT_FALSE(fs::exists(path));
}

TEST(WriteWholeFile, CreatesUnderTheMaskOrTruncatesKeepingTheMode) {
    test::TempDir dir;
    UmaskScope mask(027);
    ASSERT_FALSE(WriteWholeFile(dir / "new", "content", 0666).failed());
    EXPECT_EQ(test::Slurp(dir / "new"), "content");
    EXPECT_EQ(ModeOf(dir / "new"), 0640u);

    test::Spit(dir / "old", "a much longer old content", 0600);
    ASSERT_FALSE(WriteWholeFile(dir / "old", "short", 0644).failed());
    EXPECT_EQ(test::Slurp(dir / "old"), "short");
    EXPECT_EQ(ModeOf(dir / "old"), 0600u);

    EXPECT_EQ(WriteWholeFile(dir / "missing/file", "x", 0644).text(),
              "open " + (dir / "missing/file") + ": no such file or directory");
    EXPECT_EQ(WriteWholeFile("/dev/full", "x", 0644).text(), "write /dev/full: no space left on device");
}

TEST(ReplaceFileAtomically, KeepsModeAndOwnerOrCreatesUnderTheMask) {
    test::TempDir dir;
    const std::string path = dir / "environment";
    test::Spit(path, "a longer old content\n", 0640);
    ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
    UmaskScope mask(077);
    ASSERT_FALSE(ReplaceFileAtomically(path, "new\n").failed());
    EXPECT_EQ(test::Slurp(path), "new\n");
    EXPECT_EQ(OwnerAndMode(path), (Owned{1234, 4321, 0640}));

    ASSERT_FALSE(ReplaceFileAtomically(dir / "new", "x", 0644).failed());
    EXPECT_EQ(OwnerAndMode(dir / "new"), (Owned{::geteuid(), ::getegid(), 0600}));
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"environment", "new"}));
}

// In a directory only root can write a link is the administrator's own: it
// keeps naming the file, whose content is replaced with its mode kept.
TEST(ReplaceFileAtomically, ALinkKeepsNamingTheReplacedFile) {
    test::TempDir dir;
    test::Spit(dir / "real/environment", "A=1\n", 0600);
    fs::create_symlink("real/environment", dir / "environment");
    ASSERT_FALSE(ReplaceFileAtomically(dir / "environment", "B=2\n").failed());
    EXPECT_EQ(fs::read_symlink(dir / "environment"), "real/environment");
    EXPECT_EQ(test::Slurp(dir / "real/environment"), "B=2\n");
    EXPECT_EQ(ModeOf(dir / "real/environment"), 0600u);
    EXPECT_EQ(Names(dir / "real"), std::set<std::string>{"environment"});
}

// Whatever stops the replacement, the file keeps its bytes, mode and owner,
// and no temporary file is left; what an earlier run left at a temporary
// name of its own is no obstacle.
TEST(ReplaceFileAtomically, AFailedReplaceLeavesTheFileAsItWas) {
    const std::string before = "PATH=\"/usr/bin\"\nNRVL_HOME=/opt/zelk\nLANG=C\n";
    const std::string after = "PATH=\"/usr/bin\"\nLANG=C\n";
    const struct {
        const char* name;
        bool old_temp_left;  // a non-empty directory holds the name "<path>.tmp"
        rlim_t size_limit;
        const char* error;  // after the path; "" for a replacement
    } cases[] = {
        {"WriteCutShort", false, 10, ": file too large"},
        {"OldTemporaryNameTaken", true, RLIM_INFINITY, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir / "environment";
        test::Spit(path, before, 0640);
        ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
        if (c.old_temp_left) test::Spit(path + ".tmp/x", "");
        Error err;
        {
            test::FileSizeLimit limit(c.size_limit);
            err = ReplaceFileAtomically(path, after);
        }
        const bool failed = std::string(c.error).empty() == false;
        EXPECT_EQ(err.text(), failed ? "write " + path + c.error : "");
        EXPECT_EQ(test::Slurp(path), failed ? before : after);
        EXPECT_EQ(OwnerAndMode(path), (Owned{1234, 4321, 0640}));
        const std::set<std::string> left = c.old_temp_left ? std::set<std::string>{"environment", "environment.tmp"}
                                                           : std::set<std::string>{"environment"};
        EXPECT_EQ(Names(dir.path()), left);
    }

    test::TempDir dir;
    fs::create_directories(dir / "environment");
    EXPECT_EQ(ReplaceFileAtomically(dir / "environment", "x").text(),
              "open " + (dir / "environment") + ": is a directory");
}

TEST(AppendLinesAtomically, AddsEveryLineOrNone) {
    const struct {
        std::string before;
        std::string after;
    } cases[] = {
        {"", "B=2\nC=3\n"},
        {"A=1\n", "A=1\nB=2\nC=3\n"},
        {"A=1", "A=1\nB=2\nC=3\n"},
        {"A=1\r\n", "A=1\r\nB=2\nC=3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        test::TempDir dir;
        const std::string path = dir / "environment";
        test::Spit(path, c.before, 0640);
        ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
        {
            // Room for the old bytes and part of the new line only.
            test::FileSizeLimit limit(c.before.size() + 3);
            EXPECT_EQ(AppendLinesAtomically(path, {"B=2", "C=3"}).text(), "write " + path + ": file too large");
        }
        EXPECT_EQ(test::Slurp(path), c.before);

        test::LogCapture log;
        EXPECT_FALSE(AppendLinesAtomically(path, {"B=2", "C=3"}).failed());
        EXPECT_EQ(test::Slurp(path), c.after);
        EXPECT_EQ(OwnerAndMode(path), (Owned{1234, 4321, 0640}));
        EXPECT_EQ(log.lines(), Lines{});
    }

    test::TempDir dir;
    const std::string missing = dir / "environment";
    EXPECT_EQ(AppendLinesAtomically(missing, {"B=2"}).text(), "open " + missing + ": no such file or directory");
    EXPECT_FALSE(fs::exists(missing));
}

TEST(UniqueFd, CloseReportsAFailedCloseOnce) {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    EXPECT_EQ(fd.Close(), 0);
    EXPECT_FALSE(fd);

    UniqueFd closed_behind_its_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::close(closed_behind_its_back.get()), 0);
    EXPECT_EQ(closed_behind_its_back.Close(), EBADF);
    EXPECT_EQ(closed_behind_its_back.Close(), 0);
}

TEST(JoinPath, OneSlashBetweenNothingAfter) {
    const struct {
        std::string dir, name, joined;
    } cases[] = {
        {"/opt/zelk", "etc/rabbitmq.json", "/opt/zelk/etc/rabbitmq.json"},
        {"/opt//zelk/", "portal_vk/zelk.json", "/opt/zelk/portal_vk/zelk.json"},
        {"./logs/", "install-x.log", "logs/install-x.log"},
        {"", "install-x.log", "install-x.log"},
        {".", "install-x.log", "install-x.log"},
        {"/", "etc", "/etc"},
    };
    for (const auto& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
}

}  // namespace
}  // namespace zelk::ops
