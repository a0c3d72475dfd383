// The checks of the product's directory values, on their text and where
// they lead (links made in a temporary directory).
#include "ops/product_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace zelk::ops {
namespace {

// Repeated and trailing slashes go, and single dots go. A .. removes the name before it and stops
// at the root, so /../opt/zelk gives /opt/zelk. A leading .. of a relative value stays, and an
// empty value stays empty.
TEST(CanonicalDir, DropsRepeatedAndTrailingSlashesAndResolvesDots) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/norvalis/zelk/", "/opt/norvalis/zelk"},
        {"//opt//norvalis///zelk//", "/opt/norvalis/zelk"},
        {"/opt/./norvalis/zelk/.", "/opt/norvalis/zelk"},
        {"/opt/other/../norvalis/zelk", "/opt/norvalis/zelk"},
        {"/../opt/zelk", "/opt/zelk"},
        {"/opt/zelk/..", "/opt"},
        {"/", "/"},
        {"//", "/"},
        {"zelkhome/", "zelkhome"},
        {"./zelk", "zelk"},
        {"../zelk", "../zelk"},
        {"", ""},
    };
    for (const auto& [value, canonical] : cases) EXPECT_EQ(CanonicalDir(value), canonical) << value;
}

// The expected reasons of the three checks for one canonical directory; an empty optional means
// the check accepts it.
struct DirCase {
    const char* dir;  // canonical
    std::optional<std::string> unsafe;
    std::optional<std::string> product;
    std::optional<std::string> installed;
};

// The reason ProductDirReason gives for any character outside its set.
const std::string kCharacters = "only ASCII letters, digits and the characters / . _ - + @ are allowed";

// The reason InstalledDirReason gives when the value holds the quoted character.
std::string ReadOtherwise(const std::string& quoted) {
    return "holds " + quoted + ", which the unit files, the NGINX site or a Java option would read otherwise";
}

// The checks grow stricter in turn. UnsafeDirReason refuses only relative values, the root and the
// listed system directories. InstalledDirReason adds characters a written file would misread,
// bytes that are not UTF-8, and control characters. ProductDirReason admits only its character
// set. /varlib is accepted, so a system directory must match as a whole name, not as a prefix of
// the text.
TEST(DirReasons, RefuseWhatIsNoPartOfTheProduct) {
    // An empty optional: the check finds no reason to refuse.
    const std::optional<std::string> fit;
    const DirCase cases[] = {
        {"/opt/norvalis/zelk", fit, fit, fit},
        {"/var/log/norvalis", fit, fit, fit},
        {"/data/norvalis", fit, fit, fit},
        {"/usr/local/zelk", fit, fit, fit},
        {"/opt/zelk-3.2_a+b@c", fit, fit, fit},
        {"/varlib", fit, fit, fit},
        {"zelkhome", "not an absolute path", "not an absolute path", "not an absolute path"},
        {"/", "the root directory", "the root directory", "the root directory"},
        {"/var/lib", "a system directory", "a system directory", "a system directory"},
        {"/var/log", "a system directory", "a system directory", "a system directory"},
        {"/var", "a system directory", "a system directory", "a system directory"},
        {"/usr/local", "a system directory", "a system directory", "a system directory"},
        {"/etc", "a system directory", "a system directory", "a system directory"},
        {"/opt", "a system directory", "a system directory", "a system directory"},
        {"/home", "a system directory", "a system directory", "a system directory"},
        {"/tmp", "a system directory", "a system directory", "a system directory"},
        // What an installation made before the checks may hold: still
        // removable, and upgraded unless a file the upgrade writes would
        // read it otherwise, but no longer accepted for a new one.
        {"/opt/norvalis/zelk~1", fit, kCharacters, fit},
        {"/opt/zélk", fit, kCharacters, fit},
        {"/opt/a,b=c&d(e)!#", fit, kCharacters, fit},
        {"/opt/my zelk", fit, kCharacters, ReadOtherwise("\" \"")},
        {"/opt/$HOME", fit, kCharacters, ReadOtherwise("\"$\"")},
        {"/opt/z%n", fit, kCharacters, ReadOtherwise("\"%\"")},
        {"/opt/z;x", fit, kCharacters, ReadOtherwise("\";\"")},
        {"/opt/z{x", fit, kCharacters, ReadOtherwise("\"{\"")},
        {"/opt/z\\x", fit, kCharacters, ReadOtherwise("\"\\\\\"")},
        {"/opt/'z'", fit, kCharacters, ReadOtherwise("\"'\"")},
        {"/opt/\"z\"", fit, kCharacters, ReadOtherwise("\"\\\"\"")},
        {"/opt/a:b", fit, kCharacters, ReadOtherwise("\":\"")},
        {"/opt/z*", fit, kCharacters, ReadOtherwise("\"*\"")},
        {"/opt/z?", fit, kCharacters, ReadOtherwise("\"?\"")},
        {"/opt/z[1]", fit, kCharacters, ReadOtherwise("\"[\"")},
        {"/opt/z\xe9", fit, kCharacters, "holds a byte that is not UTF-8"},
        {"/opt/zelk\nLD_PRELOAD=/tmp/evil.so", fit, kCharacters, "holds a control character"},
    };
    for (const DirCase& c : cases) {
        EXPECT_EQ(UnsafeDirReason(c.dir), c.unsafe) << c.dir;
        EXPECT_EQ(ProductDirReason(c.dir), c.product) << c.dir;
        EXPECT_EQ(InstalledDirReason(c.dir), c.installed) << c.dir;
    }
}

// Whole path components are compared: /opt/norvalis-3.1 begins with the text /opt/norvalis but is
// not below it. A directory is within itself, and everything is within /.
TEST(IsWithin, NamesTheDirectoryAndWhatLiesBelowIt) {
    EXPECT_TRUE(IsWithin("/opt/norvalis", "/opt/norvalis"));
    EXPECT_TRUE(IsWithin("/opt/norvalis/zelk", "/opt/norvalis"));
    EXPECT_TRUE(IsWithin("/opt/norvalis", "/"));
    EXPECT_FALSE(IsWithin("/opt/norvalis-3.1", "/opt/norvalis"));
    EXPECT_FALSE(IsWithin("/opt", "/opt/norvalis"));
}

namespace fs = std::filesystem;

// Every link on the way is followed as the kernel would, one whose target
// is missing too; the part that does not exist is kept as written.
TEST(ResolveDir, FollowsEveryLinkOfTheExistingPart) {
    test::TempDir tmp;
    const std::string dir = tmp.path().string();
    fs::create_directories(tmp / "real/sub");
    fs::create_symlink("real", tmp / "relative");
    fs::create_symlink(dir + "/real/sub", tmp / "absolute");
    fs::create_symlink("../real", tmp / "real/up");
    fs::create_symlink(dir + "/missing/target", tmp / "dangling");
    fs::create_symlink("relative/sub/..", tmp / "dots");
    fs::create_symlink("/etc", tmp / "etc");
    // Relative targets resolve against the link's own directory. real/up points to ../real, so
    // real/up/up/sub goes to real, to real again, then to sub. The dots link goes to
    // relative/sub/.., which is real/sub/.. and so real.
    const std::pair<std::string, std::string> cases[] = {
        {dir + "/real/sub", dir + "/real/sub"},
        {dir + "/relative/sub/new/deeper", dir + "/real/sub/new/deeper"},
        {dir + "/absolute", dir + "/real/sub"},
        {dir + "/real/up/up/sub", dir + "/real/sub"},
        {dir + "/dangling/zelk", dir + "/missing/target/zelk"},
        {dir + "/dots/x", dir + "/real/x"},
        {dir + "/etc", "/etc"},
    };
    for (const auto& [path, resolved] : cases) {
        Result<Resolution> got = ResolveDir(path);
        ASSERT_TRUE(got) << path << ": " << got.error().text();
        EXPECT_EQ(got->path, resolved) << path;
        // ResolvedDir gives the same path as ResolveDir when resolution succeeds.
        EXPECT_EQ(ResolvedDir(path), resolved) << path;
    }
}

TEST(ResolveDir, LinksThatNeverEndFail) {
    test::TempDir tmp;
    fs::create_symlink("b", tmp / "a");
    fs::create_symlink("a", tmp / "b");
    // a and b point at each other, so the walk never reaches a directory and fails with the loop
    // error.
    Result<Resolution> got = ResolveDir(tmp / "a/zelk");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "stat " + (tmp / "a/zelk") + ": too many levels of symbolic links");
    // On failure, ResolvedDir falls back to the value as given.
    EXPECT_EQ(ResolvedDir(tmp / "a/zelk"), tmp / "a/zelk");
}

// /tmp is every user's to write: a link in it may change at any time, also
// one that leads out of it. (The sandbox cases show directories of a user
// and of a group.)
TEST(ResolveDir, NamesTheFirstDirectoryOnTheWayThatOthersCanWrite) {
    test::TempDir tmp;
    fs::create_symlink("/etc", tmp / "etc");
    // /etc/ssl passes no directory that others can write, while the temporary directory lies in
    // /tmp, which is what gets named.
    EXPECT_EQ(ResolveDir("/etc/ssl")->userWritable, "");
    EXPECT_EQ(ResolveDir(tmp / "zelk")->userWritable, "/tmp");
    // The path leaves /tmp through the link to /etc, yet /tmp is still named, since the walk
    // passed it on the way.
    Result<Resolution> out = ResolveDir(tmp / "etc/zelk");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->path, "/etc/zelk");
    EXPECT_EQ(out->userWritable, "/tmp");
}

// The product's services run as their own user, which must search every
// directory on the way, as the kernel walks it.
TEST(ResolveDir, NamesTheFirstDirectoryOnTheWayThatOthersMayNotSearch) {
    test::TempDir tmp;
    // Opens the temporary directory itself to others, so that only closed can be the one reported.
    fs::permissions(tmp.path(), fs::perms(0755));
    fs::create_directories(tmp / "closed/open");
    // 0710 leaves others without search permission on closed.
    fs::permissions(tmp / "closed", fs::perms(0710));
    fs::create_symlink(tmp / "closed/open", tmp / "link");
    const struct {
        std::string path;
        std::string closed;
        mode_t mode;
    } cases[] = {
        {tmp / "zelk", "", 0},
        {tmp / "closed", "", 0},  // the directory itself is the product's
        {tmp / "closed/zelk", tmp / "closed", 0710},
        {tmp / "closed/open/new/zelk", tmp / "closed", 0710},
        {tmp / "link/zelk", tmp / "closed", 0710},
    };
    // The last directory of the path is not judged, so tmp/closed itself passes. Anything below it
    // names closed and its mode, whether reached directly, through a new subdirectory, or through
    // link.
    for (const auto& c : cases) {
        Result<Resolution> out = ResolveDir(c.path);
        ASSERT_TRUE(out) << c.path;
        EXPECT_EQ(out->closed, c.closed) << c.path;
        EXPECT_EQ(out->closedMode, c.mode) << c.path;
    }
}

// A DirVerdict holds the canonical text, where it leads, and the reason to refuse, if any.
TEST(CheckDirValue, AppliesItsRulesToTheTextAndToWhereItLeads) {
    test::TempDir tmp;
    fs::create_symlink("/var", tmp / "var");
    fs::create_symlink("/opt/my zelk", tmp / "blank");
    const struct {
        std::string value;
        DirUse use;
        DirVerdict want;
    } cases[] = {
        {"/var/log/", DirUse::kRemoved, {"/var/log", "", "a system directory"}},
        {"/etc/zelk", DirUse::kRemoved, {"/etc/zelk", "/etc/zelk", std::nullopt}},
        {tmp / "var/lib", DirUse::kRemoved, {tmp / "var/lib", "/var/lib", "a system directory"}},
        {tmp / "var/lib/zelk",
         DirUse::kRemoved,
         {tmp / "var/lib/zelk", "/var/lib/zelk", "below /tmp, which a user other than root can write"}},
        // Each use holds the place it leads to to its own characters.
        {tmp / "blank", DirUse::kNew, {tmp / "blank", "/opt/my zelk", kCharacters}},
        {tmp / "blank", DirUse::kInstalled, {tmp / "blank", "/opt/my zelk", ReadOtherwise("\" \"")}},
        {tmp / "blank",
         DirUse::kRemoved,
         {tmp / "blank", "/opt/my zelk", "below /tmp, which a user other than root can write"}},
    };
    // /var/log/ is refused on its canonical text and leaves resolved empty, while tmp/var/lib is
    // refused only once the link leads it to /var/lib. For removal the blank in /opt/my zelk
    // passes, but the way runs below /tmp. kNew and kInstalled report their own character rule
    // instead.
    for (const auto& c : cases) {
        DirVerdict got = CheckDirValue(c.value, c.use);
        EXPECT_EQ(got.canonical, c.want.canonical) << c.value;
        EXPECT_EQ(got.resolved, c.want.resolved) << c.value;
        EXPECT_EQ(got.reason, c.want.reason) << c.value;
    }
    // ResolvesTo adds the resolved path to a message only when it differs from the canonical one.
    EXPECT_EQ(ResolvesTo({"/opt/x/lib", "/var/lib", "a system directory"}), " (resolves to \"/var/lib\")");
    EXPECT_EQ(ResolvesTo({"/opt/zelk", "/opt/zelk", std::nullopt}), "");
}

}  // namespace
}  // namespace zelk::ops
