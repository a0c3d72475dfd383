// The checks of the product's directory values, on text alone.
#include "ops/product_dirs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelk::ops {
namespace {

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

struct DirCase {
    const char* dir;  // canonical
    std::optional<std::string> unsafe;
    std::optional<std::string> product;
};

const std::string kCharacters = "only ASCII letters, digits and the characters / . _ - + @ are allowed";

TEST(DirReasons, RefuseWhatIsNoPartOfTheProduct) {
    const DirCase cases[] = {
        {"/opt/norvalis/zelk", std::nullopt, std::nullopt},
        {"/var/log/norvalis", std::nullopt, std::nullopt},
        {"/data/norvalis", std::nullopt, std::nullopt},
        {"/usr/local/zelk", std::nullopt, std::nullopt},
        {"/opt/zelk-3.2_a+b@c", std::nullopt, std::nullopt},
        {"/varlib", std::nullopt, std::nullopt},
        {"zelkhome", "not an absolute path", "not an absolute path"},
        {"/", "the root directory", "the root directory"},
        {"/var/lib", "a system directory", "a system directory"},
        {"/var/log", "a system directory", "a system directory"},
        {"/var", "a system directory", "a system directory"},
        {"/usr/local", "a system directory", "a system directory"},
        {"/etc", "a system directory", "a system directory"},
        {"/opt", "a system directory", "a system directory"},
        {"/home", "a system directory", "a system directory"},
        {"/tmp", "a system directory", "a system directory"},
        // What an installation made before the checks may hold: still
        // removable, but no longer accepted for a new one.
        {"/opt/my zelk", std::nullopt, kCharacters},
        {"/opt/zelk\nLD_PRELOAD=/tmp/evil.so", std::nullopt, kCharacters},
        {"/opt/zélk", std::nullopt, kCharacters},
        {"/opt/$HOME", std::nullopt, kCharacters},
    };
    for (const DirCase& c : cases) {
        EXPECT_EQ(UnsafeDirReason(c.dir), c.unsafe) << c.dir;
        EXPECT_EQ(ProductDirReason(c.dir), c.product) << c.dir;
    }
}

TEST(IsWithin, NamesTheDirectoryAndWhatLiesBelowIt) {
    EXPECT_TRUE(IsWithin("/opt/norvalis", "/opt/norvalis"));
    EXPECT_TRUE(IsWithin("/opt/norvalis/zelk", "/opt/norvalis"));
    EXPECT_TRUE(IsWithin("/opt/norvalis", "/"));
    EXPECT_FALSE(IsWithin("/opt/norvalis-3.1", "/opt/norvalis"));
    EXPECT_FALSE(IsWithin("/opt", "/opt/norvalis"));
}

}  // namespace
}  // namespace zelk::ops
