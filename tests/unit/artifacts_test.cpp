/*
 * Tests the lookup of artifact archives. ListArtifacts fills a shared listing from the artifacts
 * directory below the working directory, and SetListing can also set that listing directly.
 * getArtifactNameAndVersion splits one file name, GetArtifactFileNameVersion finds the archive for
 * a prefix in the listing, and versions() sorts the listing into groups. Because the listing is
 * shared state, each test that reads it sets it first. The listing tests start from a stale entry,
 * so a refresh that kept old entries would show.
 */
#include "ops/artifacts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/spawn.h"
#include "support/work_dir.h"

namespace zelk::ops {
namespace {

namespace fs = std::filesystem;

// Takes the vector by value and moves it on, so a brace list can be passed as it is.
void SetListing(std::vector<std::string> files) { SetArtifactFiles(std::move(files)); }

TEST(ListArtifacts, EveryEntryInByteOrder) {
    test::ScopedWorkDir work;
    // The names are chosen so that byte order and locale order differ: a dot file, an uppercase
    // name, and a name whose first byte is above every ASCII letter.
    for (const char* name : {"repo_vk-1.0.tar.gz", "event_schema_data-2.tar.gz", "event_schema-1.tar.gz", ".hidden",
                             "Zeta-1", "\xc3\xa9t\xc3\xa9-1"}) {
        test::Spit(work.path() / "artifacts" / name, "");
    }
    // A directory in artifacts/ is listed like a file.
    fs::create_directories(work.path() / "artifacts/launcher_vk-2.0.1-17");
    // The stale entry must be gone afterwards: ListArtifacts replaces the listing rather than
    // adding to it.
    SetListing({"stale"});
    ListArtifacts();
    // Byte order: '.' (0x2e) sorts before 'Z' (0x5a), which sorts before any lowercase letter.
    // "event_schema-1" sorts before "event_schema_data-2" because '-' (0x2d) is below '_' (0x5f).
    const std::vector<std::string> want = {".hidden",
                                           "Zeta-1",
                                           "event_schema-1.tar.gz",
                                           "event_schema_data-2.tar.gz",
                                           "launcher_vk-2.0.1-17",
                                           "repo_vk-1.0.tar.gz",
                                           "\xc3\xa9t\xc3\xa9-1"};
    EXPECT_EQ(artifactFiles(), want);
}

TEST(ListArtifacts, UnreadableDirectoryGivesAnEmptyListing) {
    test::ScopedWorkDir work;
    SetListing({"stale"});
    // A missing artifacts/ clears the listing instead of leaving the stale entry.
    ListArtifacts();  // no artifacts/
    EXPECT_TRUE(artifactFiles().empty());

    // A plain file named artifacts is treated the same as a missing directory.
    test::Spit(work.path() / "artifacts", "a file, not a directory");
    SetListing({"stale"});
    ListArtifacts();
    EXPECT_TRUE(artifactFiles().empty());
}

// The name runs up to the first '-', and the version is the rest with one trailing ".tar.gz"
// removed. "tools-1.0.tar.gz.tar.gz" keeps one ".tar.gz", and ".zip" stays. An empty name or an
// empty version is still ok; only a name without any '-' is refused.
TEST(GetArtifactNameAndVersion, NameEndsAtTheFirstDash) {
    const struct {
        std::string file, name, version;
        bool ok;
    } cases[] = {
        {"launcher_vk-2.0.1-17.tar.gz", "launcher_vk", "2.0.1-17", true},
        {"portal_vk-3.2.0.zip", "portal_vk", "3.2.0.zip", true},
        {"tools-1.0.tar.gz.tar.gz", "tools", "1.0.tar.gz", true},
        {"stats_vk-.tar.gz", "stats_vk", "", true},
        {"-1.0.tar.gz", "", "1.0", true},
        {"README", "", "", false},
    };
    for (const auto& c : cases) {
        ArtifactNameVersion got = getArtifactNameAndVersion(c.file);
        EXPECT_EQ(got.name, c.name) << c.file;
        EXPECT_EQ(got.version, c.version) << c.file;
        EXPECT_EQ(got.ok, c.ok) << c.file;
    }
}

TEST(GetArtifactFileNameVersion, FirstEntryThatBeginsWithThePrefix) {
    // The listing is searched in order, and an entry counts only if it splits into a name and a
    // version.
    SetListing({"event_schema-1.0.tar.gz", "event_schema_data-2.0.tar.gz", "launcher_vk-2.0.1-17.tar.gz",
                "launcher_vk-2.1.0.tar.gz", "logback", "logback_vk-1.4.tar.gz"});
    const struct {
        std::string prefix, path, name, version;
    } cases[] = {
        {"launcher_vk", "artifacts/launcher_vk-2.0.1-17.tar.gz", "launcher_vk", "2.0.1-17"},
        {"event_schema", "artifacts/event_schema-1.0.tar.gz", "event_schema", "1.0"},
        {"event_schema_data", "artifacts/event_schema_data-2.0.tar.gz", "event_schema_data", "2.0"},
        // The name returned is the prefix, not the file's.
        {"launch", "artifacts/launcher_vk-2.0.1-17.tar.gz", "launch", "2.0.1-17"},
        // "logback" has no "-": it is no archive, the next match is taken.
        {"logback", "artifacts/logback_vk-1.4.tar.gz", "logback", "1.4"},
    };
    for (const auto& c : cases) {
        Result<ArtifactFile> got = GetArtifactFileNameVersion(c.prefix);
        ASSERT_TRUE(got) << c.prefix;
        EXPECT_EQ(got->path, c.path) << c.prefix;
        EXPECT_EQ(got->name, c.name) << c.prefix;
        EXPECT_EQ(got->version, c.version) << c.prefix;
    }

    // Only the start of the entry is compared, so "event_schema" takes "event_schema_data-2.0"
    // when no closer entry is listed.
    SetListing({"event_schema_data-2.0.tar.gz"});
    EXPECT_EQ(GetArtifactFileNameVersion("event_schema")->path, "artifacts/event_schema_data-2.0.tar.gz");
}

TEST(GetArtifactFileNameVersion, MissingArchiveIsAnError) {
    // "schema_ubuntu_18" is listed but has no '-', so it is no archive. "Launcher_vk" misses
    // because the comparison is case sensitive.
    SetListing({"launcher_vk-2.0.1.tar.gz", "schema_ubuntu_18"});
    for (const char* prefix : {"schema_centos_7", "schema_ubuntu_18", "Launcher_vk"}) {
        Result<ArtifactFile> got = GetArtifactFileNameVersion(prefix);
        EXPECT_FALSE(got) << prefix;
        EXPECT_EQ(got.error().text(), std::string("Can not find artifact for ") + prefix);
    }
}

// Archives whose names end in "_col_vk" go to collectors, those ending in "_fwd_vk" go to
// forwarders, and other archives go to others unless they have a core name. README, which has no
// '-', is dropped. "stats_vk_col_vk" is a collector, not core "stats_vk".
TEST(Versions, GroupsBySuffixThenCoreNames) {
    SetListing({"README", "archives_vk-2.0.tar.gz", "azure_log_fwd_vk-1.1.tar.gz", "launcher_vk-2.0.1-17.tar.gz",
                "launcher_vk-2.1.0.tar.gz", "logback_vk-1.4.tar.gz", "openc2_vk-0.9.tar.gz", "portal_vk-3.2.0.tar.gz",
                "stats_vk_col_vk-5.tar.gz", "syslog_col_vk-1.0.tar.gz"});
    VersionGroups groups = versions();
    // Core always holds its fixed names, with "" for any name that is not listed. Of the two
    // launcher_vk entries, 2.1.0 is the one kept.
    const VersionMap core = {{"archives_vk", "2.0"}, {"launcher_vk", "2.1.0"}, {"logback_vk", "1.4"},
                             {"logger_vk", ""},      {"repo_vk", ""},          {"stats_vk", ""}};
    EXPECT_EQ(groups.core, core);
    EXPECT_EQ(groups.others, (VersionMap{{"openc2_vk", "0.9"}, {"portal_vk", "3.2.0"}}));
    EXPECT_EQ(groups.collectors, (VersionMap{{"stats_vk_col_vk", "5"}, {"syslog_col_vk", "1.0"}}));
    EXPECT_EQ(groups.forwarders, (VersionMap{{"azure_log_fwd_vk", "1.1"}}));
}

}  // namespace
}  // namespace zelk::ops
