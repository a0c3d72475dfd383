// File utilities against files the tests make in a temporary directory.
#include "ops/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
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
        CopyFile(dir / "src", dir / "dst");
        EXPECT_EQ(test::Slurp(dir / "dst"), content);
        EXPECT_EQ(ModeOf(dir / "dst"), c.mode);
        EXPECT_EQ(log.lines(), (Lines{"info: Copy " + (dir / "src"), "info:   To " + (dir / "dst")}));
    }
}

TEST(CopyFile, ExistingDestinationIsTruncatedAndKeepsItsMode) {
    test::TempDir dir;
    test::Spit(dir / "src", "new\n");
    test::Spit(dir / "dst", "old content that is longer\n", 0600);
    UmaskScope mask(022);
    test::LogCapture log;
    CopyFile(dir / "src", dir / "dst");
    EXPECT_EQ(test::Slurp(dir / "dst"), "new\n");
    EXPECT_EQ(ModeOf(dir / "dst"), 0600u);
}

TEST(CopyFile, OntoItselfKeepsTheContent) {
    test::TempDir dir;
    test::Spit(dir / "install.log", "INFO [..] line\n");
    fs::create_hard_link(dir / "install.log", dir / "linked.log");
    for (const std::string& destination :
         {dir / "install.log", dir.path().string() + "/./install.log", dir / "linked.log"}) {
        SCOPED_TRACE(destination);
        test::LogCapture log;
        CopyFile(dir / "install.log", destination);
        EXPECT_EQ(test::Slurp(dir / "install.log"), "INFO [..] line\n");
        EXPECT_EQ(log.lines(), (Lines{"info: Copy " + (dir / "install.log"), "info:   To " + destination}));
    }
}

TEST(CopyFile, FailuresAreLoggedOnly) {
    test::TempDir dir;
    test::Spit(dir / "src", "data");
    fs::create_directory(dir / "a-directory");
    const std::string src = dir / "src", missing = dir / "missing", folder = dir / "a-directory";
    const std::string dst = dir / "dst", in_missing = dir / "no/dst";
    const struct {
        std::string source;
        std::string destination;
        std::string error;
        bool destination_left;  // an empty destination file stays behind
    } cases[] = {
        {missing, dst,
         "error: Unable to access file: " + missing + ". Error: open " + missing + ": no such file or directory",
         false},
        {src, in_missing,
         "error: Unable to create file: " + in_missing + ". Error: open " + in_missing + ": no such file or directory",
         false},
        {folder, dst, "error: Unable to copy " + folder + " to " + dst + ". Error: read " + folder + ": is a directory",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        fs::remove(dst);
        test::LogCapture log;
        CopyFile(c.source, c.destination);
        EXPECT_EQ(log.lines(), (Lines{"info: Copy " + c.source, "info:   To " + c.destination, c.error}));
        EXPECT_EQ(fs::exists(c.destination), c.destination_left);
        if (c.destination_left) {
            EXPECT_EQ(test::Slurp(c.destination), "");
        }
    }
}

TEST(CopyToNewFile, KeepsTheBytesAndTheModeWhateverTheMask) {
    std::string content;
    for (int i = 0; i < 100000; ++i) content += static_cast<char>(i * 13 % 256);
    for (const unsigned mode : {0400u, 0640u, 0751u}) {
        SCOPED_TRACE(mode);
        test::TempDir dir;
        test::Spit(dir / "keys", content, mode);
        UmaskScope mask(077);
        test::LogCapture log;
        ASSERT_FALSE(CopyToNewFile(dir / "keys", dir / "keys.20240102030405").failed());
        EXPECT_EQ(test::Slurp(dir / "keys.20240102030405"), content);
        EXPECT_EQ(ModeOf(dir / "keys.20240102030405"), mode);
        struct stat source {};
        struct stat copy {};
        ASSERT_EQ(::stat((dir / "keys").c_str(), &source), 0);
        ASSERT_EQ(::stat((dir / "keys.20240102030405").c_str(), &copy), 0);
        EXPECT_EQ(copy.st_uid, source.st_uid);
        EXPECT_EQ(copy.st_gid, source.st_gid);
        EXPECT_EQ(log.lines(), Lines{});
    }
}

// Never over anything, never through a link, and nothing left of a copy
// that was not made.
TEST(CopyToNewFile, Failures) {
    test::TempDir dir;
    const std::string src = dir / "keys", copy = dir / "keys.copy";
    const struct {
        const char* name;
        std::string source;
        std::function<void()> setup;
        std::string error;
    } cases[] = {
        {"a file at the copy's name", src, [&] { test::Spit(copy, "taken\n"); }, "open " + copy + ": file exists"},
        {"a directory at the copy's name", src, [&] { fs::create_directory(copy); }, "open " + copy + ": file exists"},
        {"a dangling link at the copy's name", src, [&] { fs::create_symlink(dir / "elsewhere", copy); },
         "open " + copy + ": file exists"},
        {"the source is a link", dir / "link", [&] { fs::create_symlink(src, dir / "link"); },
         "open " + (dir / "link") + ": too many levels of symbolic links"},
        {"the source is missing", dir / "missing", [] {}, "open " + (dir / "missing") + ": no such file or directory"},
        {"the source is a directory", dir / "folder", [&] { fs::create_directory(dir / "folder"); },
         "copy " + (dir / "folder") + ": not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& path : {copy, dir / "link", dir / "folder"}) fs::remove(path);
        test::Spit(src, "k=1\n", 0600);
        c.setup();
        const bool taken = fs::exists(fs::symlink_status(copy));
        const std::string before = taken && fs::is_regular_file(fs::symlink_status(copy)) ? test::Slurp(copy) : "";
        test::LogCapture log;
        EXPECT_EQ(CopyToNewFile(c.source, copy).text(), c.error);
        EXPECT_EQ(fs::exists(fs::symlink_status(copy)), taken);
        if (taken && fs::is_regular_file(fs::symlink_status(copy))) {
            EXPECT_EQ(test::Slurp(copy), before);
        }
        EXPECT_FALSE(fs::exists(dir / "elsewhere"));
        EXPECT_EQ(test::Slurp(src), "k=1\n");
        EXPECT_EQ(log.lines(), Lines{});
    }
}

// A tree others may write to, with a file root may not show them and links
// to it planted at the path and on the way.
TEST(CopyFileBelow, OnlyARegularFileReachedWithoutALinkIsCopied) {
    test::TempDir dir;
    const std::string root = dir / "backup";
    test::Spit(dir / "secret", "root only\n", 0600);
    test::Spit(dir / "elsewhere/a.json", "root only\n", 0600);
    test::Spit(root + "/etc/plain.json", "plain\n");
    fs::create_symlink(dir / "secret", root + "/etc/link.json");
    fs::create_symlink("plain.json", root + "/etc/near.json");
    fs::create_symlink(dir / "elsewhere", root + "/linked");
    ASSERT_EQ(::mkfifo((root + "/etc/pipe.json").c_str(), 0600), 0);
    fs::create_directories(root + "/etc/dir.json");
    fs::create_symlink(root, dir / "root-link");
    const std::string loop = ": too many levels of symbolic links";
    const struct {
        std::string root;
        std::string relative;
        std::string error;  // the refusal's or failure's text, "" for a copy
        bool refused;
    } cases[] = {
        {root, "etc/plain.json", "", false},
        // The root itself may be a link.
        {dir / "root-link", "etc/plain.json", "", false},
        {root, "etc/link.json", "open " + root + "/etc/link.json" + loop, true},
        {root, "etc/near.json", "open " + root + "/etc/near.json" + loop, true},
        {root, "linked/a.json", "open " + root + "/linked" + loop, true},
        {root, "etc/pipe.json", "open " + root + "/etc/pipe.json: not a regular file", true},
        {root, "etc/dir.json", "open " + root + "/etc/dir.json: not a regular file", true},
        {root, "etc/missing.json", "open " + root + "/etc/missing.json: no such file or directory", false},
        {root, "none/missing.json", "open " + root + "/none/missing.json: no such file or directory", false},
        {root, "etc/plain.json/x", "open " + root + "/etc/plain.json/x: not a directory", false},
    };
    const std::string dst = dir / "dst";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const std::string source = JoinPath(c.root, c.relative);
        fs::remove(dst);
        test::LogCapture log;
        EXPECT_EQ(CopyFileBelow(c.root, c.relative, dst), !c.refused);
        Lines lines = {"info: Copy " + source, "info:   To " + dst};
        if (c.refused) {
            lines = {"warning: Not copying " + source + ". Error: " + c.error};
        } else if (!c.error.empty()) {
            lines.push_back("error: Unable to access file: " + source + ". Error: " + c.error);
        }
        EXPECT_EQ(log.lines(), lines);
        EXPECT_EQ(test::Slurp(dst), c.error.empty() ? "plain\n" : "");

        fs::remove(dst);
        EXPECT_EQ(CopyRegularFile(c.root, c.relative, dst).text(), c.error);
        EXPECT_EQ(test::Slurp(dst), c.error.empty() ? "plain\n" : "");
    }
}

// A link planted where a file is written would send root's write elsewhere.
TEST(Writers, NeverWriteThroughALinkAtTheDestination) {
    test::TempDir dir;
    test::Spit(dir / "shadow", "host file\n", 0640);
    test::Spit(dir / "src", "new\n");
    const std::string link = dir / "zelk.json";
    fs::create_symlink(dir / "shadow", link);
    const std::string loop = "open " + link + ": too many levels of symbolic links";

    test::LogCapture log;
    CopyFile(dir / "src", link);
    EXPECT_TRUE(CopyFileBelow(dir.path(), "src", link));
    const Lines copy = {"info: Copy " + (dir / "src"), "info:   To " + link,
                        "error: Unable to create file: " + link + ". Error: " + loop};
    EXPECT_EQ(log.lines(), test::Joined({copy, copy}));
    EXPECT_EQ(CopyRegularFile(dir.path(), "src", link).text(), loop);
    EXPECT_EQ(WriteWholeFile(link, "new\n", 0644).text(), loop);

    EXPECT_EQ(test::Slurp(dir / "shadow"), "host file\n");
    EXPECT_EQ(ModeOf(dir / "shadow"), 0640u);
    EXPECT_TRUE(fs::is_symlink(link));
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

// A link the administrator made stays, and the file it names is replaced,
// as writing through the link did.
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
// and no temporary file is left.
TEST(ReplaceFileAtomically, AFailedReplaceLeavesTheFileAsItWas) {
    const std::string before = "PATH=\"/usr/bin\"\nNRVL_HOME=/opt/zelk\nLANG=C\n";
    const struct {
        const char* name;
        bool temp_taken;  // a non-empty directory holds the temporary file's name
        rlim_t size_limit;
        const char* error;  // after the path
    } cases[] = {
        {"WriteCutShort", false, 10, ".tmp: file too large"},
        {"TemporaryNameTaken", true, RLIM_INFINITY, ".tmp: file exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir / "environment";
        test::Spit(path, before, 0640);
        ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
        if (c.temp_taken) test::Spit(path + ".tmp/x", "");
        Error err;
        {
            test::FileSizeLimit limit(c.size_limit);
            err = ReplaceFileAtomically(path, "PATH=\"/usr/bin\"\nLANG=C\n");
        }
        const std::string op = c.temp_taken ? "open " : "write ";
        EXPECT_EQ(err.text(), op + path + c.error);
        EXPECT_EQ(test::Slurp(path), before);
        EXPECT_EQ(OwnerAndMode(path), (Owned{1234, 4321, 0640}));
        const std::set<std::string> left = c.temp_taken ? std::set<std::string>{"environment", "environment.tmp"}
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
            EXPECT_EQ(AppendLinesAtomically(path, {"B=2", "C=3"}).text(), "write " + path + ".tmp: file too large");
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
