// The upgrade's migration between two installation directories the tests
// make in a temporary directory; the launcher's application run is a fake
// that makes the application directory as the real one does.
#include "install/migration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "install/previous_version.h"
#include "ops/installer_version.h"
#include "support/file_mode.h"
#include "support/file_tree.h"
#include "support/log_capture.h"
#include "support/run_values.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace zelk::install {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

void MakeDirs(const fs::path& root, const std::vector<std::string>& dirs) {
    for (const std::string& dir : dirs) fs::create_directories(root / dir);
}

// Stands in for the launcher's application run: records each call with the
// configuration's content at that moment and makes the application
// directory, except for configurations whose path holds fail_for.
struct FakeLauncher {
    struct Call {
        std::string config;
        std::string destination;
        std::string content;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    std::string fail_for;

    ApplicationCreator Creator() {
        return [this](const std::string& config, const std::string& destination) {
            calls.push_back({config, destination, test::Slurp(config)});
            if (!fail_for.empty() && config.find(fail_for) != std::string::npos) return Error("exit status 1");
            fs::create_directories(fs::path(destination) / fs::path(config).stem());
            return Error();
        };
    }
};

class Migration : public ::testing::Test {
  protected:
    void SetUp() override {
        ops::SetInstallerVersion("1.4.3");
        SetPreviousVersion("1.4.2");
    }
    void TearDown() override { test::ResetRunValues(); }

    test::TempDir dir_;
};

// The info lines of one CopyFile.
Lines Copied(const std::string& from, const std::string& to) { return {"info: Copy " + from, "info:   To " + to}; }

void Append(Lines& lines, const Lines& more) { lines.insert(lines.end(), more.begin(), more.end()); }

constexpr const char* kDatabaseRow = "Database collector: copy read_policy.txt database-checkpoint.json file to: ";

struct StateCopy {
    std::string from;  // name in the old application directory
    std::string to;    // name in the new one
    bool looked_up;    // a plain state file, looked up with a debug line first
};

// The lines of one configuration (below both homes) migrated with its
// application and state files; after_copy stands between the copy and the
// application.
Lines Migrated(const std::string& o, const std::string& n, const std::string& config, const Lines& after_copy,
               const std::string& row, const std::vector<StateCopy>& copies) {
    const fs::path relative = config;
    const std::string apps = "apps" + relative.parent_path().string().substr(4);
    const std::string app = apps + "/" + relative.stem().string();
    Lines lines = Copied(o + "/" + config, n + "/" + config);
    Append(lines, after_copy);
    Append(lines, {"debug: Migrating application: " + n + "/" + config + " to " + n + "/" + apps,
                   "info: Create " + n + "/" + app, "info: " + row + n + "/" + app});
    for (const StateCopy& copy : copies) {
        if (copy.looked_up) lines.push_back("debug: Copy state file " + o + "/" + app + "/" + copy.from);
        Append(lines, Copied(o + "/" + app + "/" + copy.from, n + "/" + app + "/" + copy.to));
    }
    return lines;
}

const std::string kAzureConfig = R"({"name": "fwd", "config": {"azure": {"account": "a<b>&c", "retries": 3}}})";
const std::string kAzurePatched =
    "{\n"
    " \"config\": {\n"
    "  \"azure\": {\n"
    "   \"account\": \"a\\u003cb\\u003e\\u0026c\",\n"
    "   \"domain\": \"core.windows.net\",\n"
    "   \"retries\": 3\n"
    "  }\n"
    " },\n"
    " \"name\": \"fwd\"\n"
    "}";

TEST_F(Migration, CarriesConfigurationsApplicationsStateAndEtcFiles) {
    const fs::path old_home = dir_.path() / "zelk-1.4.2-2021-03-04-15.26.07";
    const fs::path new_home = dir_.path() / "zelk";
    const std::string o = old_home.string();
    const std::string n = new_home.string();

    // The old installation: configurations with their applications' state,
    // files that are no configurations, and one file of an application that
    // is no state file.
    const Files old_files = {
        {"repo/collector/database/orders.json", "orders"},
        {"apps/collector/database/orders/database-checkpoint.properties", "orders plain checkpoint"},
        {"apps/collector/database/orders/database-checkpoint-orders.properties", "orders named checkpoint"},
        {"apps/collector/database/orders/read_policy.txt", "orders policy"},
        {"apps/collector/database/orders/home/lib/ojdbc8.jar", "driver"},
        {"repo/collector/database/sales.json", "sales"},
        {"apps/collector/database/sales/database-checkpoint-sales.properties", "sales named checkpoint"},
        {"apps/collector/database/sales/read_policy.txt", "sales policy"},
        {"repo/collector/network/kivo_col_vk.json", "kivo"},
        {"apps/collector/network/kivo_col_vk/.cookies", "kivo cookies"},
        {"apps/collector/network/kivo_col_vk/.token", "kivo token"},
        {"repo/collector/network/tolv_col_vk.json", "tolv"},
        {"apps/collector/network/tolv_col_vk/.token", "tolv token"},
        {"apps/collector/network/tolv_col_vk/.cookies", "tolv cookies"},
        {"repo/forwarder/azure_log_fwd_vk.json", kAzureConfig},
        {"apps/forwarder/azure_log_fwd_vk/archive-checkpoint.json", "azure checkpoint"},
        {"repo/adapter/x.JSON", "upper case"},
        {"repo/adapter/x.json.bak", "backup"},
        {"repo/other/notes.txt", "notes"},
        {"repo/other/nested/deep/y.json", "nested"},
        {"etc/archives.json", "archives"},
        {"etc/launcher.json", "launcher"},
        {"etc/rabbitmq.json", "rabbitmq"},
        {"etc/repo.json", "repo"},
        {"etc/other.json", "not carried"},
    };
    for (const auto& [path, content] : old_files) test::Spit(old_home / path, content);
    fs::create_symlink("../forwarder/azure_log_fwd_vk.json", old_home / "repo/adapter/x.json");

    // The new release as installed: its trees and apps directories, no
    // apps directory for the nested configuration, and its own etc file.
    MakeDirs(new_home,
             {"repo/collector/database", "repo/collector/network", "repo/forwarder", "repo/adapter",
              "repo/other/nested/deep", "apps/collector/database", "apps/collector/network", "apps/forwarder"});
    test::Spit(new_home / "etc/launcher.json", "new launcher");

    FakeLauncher launcher;
    test::LogCapture log;
    EXPECT_EQ(CopyData(o, n, launcher.Creator()), Lines{});

    Files expected = {
        {"apps/", ""},
        {"apps/collector/", ""},
        {"apps/collector/database/", ""},
        {"apps/collector/database/orders/", ""},
        {"apps/collector/database/orders/database-checkpoint.properties", "orders plain checkpoint"},
        {"apps/collector/database/orders/read_policy.txt", "orders policy"},
        {"apps/collector/database/sales/", ""},
        {"apps/collector/database/sales/database-checkpoint.properties", "sales named checkpoint"},
        {"apps/collector/database/sales/read_policy.txt", "sales policy"},
        {"apps/collector/network/", ""},
        {"apps/collector/network/kivo_col_vk/", ""},
        {"apps/collector/network/kivo_col_vk/.cookies", "kivo cookies"},
        {"apps/collector/network/tolv_col_vk/", ""},
        {"apps/collector/network/tolv_col_vk/.token", "tolv token"},
        {"apps/forwarder/", ""},
        {"apps/forwarder/azure_log_fwd_vk/", ""},
        {"apps/forwarder/azure_log_fwd_vk/archive-checkpoint.json", "azure checkpoint"},
        {"etc/", ""},
        {"etc/archives.json", "archives"},
        {"etc/launcher.json", "launcher"},
        {"etc/rabbitmq.json", "rabbitmq"},
        {"etc/repo.json", "repo"},
        {"repo/", ""},
        {"repo/adapter/", ""},
        {"repo/collector/", ""},
        {"repo/collector/database/", ""},
        {"repo/collector/database/orders.json", "orders"},
        {"repo/collector/database/sales.json", "sales"},
        {"repo/collector/network/", ""},
        {"repo/collector/network/kivo_col_vk.json", "kivo"},
        {"repo/collector/network/tolv_col_vk.json", "tolv"},
        {"repo/forwarder/", ""},
        {"repo/forwarder/azure_log_fwd_vk.json", kAzurePatched},
        {"repo/other/", ""},
        {"repo/other/nested/", ""},
        {"repo/other/nested/deep/", ""},
        {"repo/other/nested/deep/y.json", "nested"},
    };
    EXPECT_EQ(test::Contents(new_home), expected);

    // The forwarder's application is made from the patched file.
    const std::string db = n + "/apps/collector/database";
    const std::string net = n + "/apps/collector/network";
    EXPECT_EQ(launcher.calls, (std::vector<FakeLauncher::Call>{
                                  {n + "/repo/collector/database/orders.json", db, "orders"},
                                  {n + "/repo/collector/database/sales.json", db, "sales"},
                                  {n + "/repo/collector/network/kivo_col_vk.json", net, "kivo"},
                                  {n + "/repo/collector/network/tolv_col_vk.json", net, "tolv"},
                                  {n + "/repo/forwarder/azure_log_fwd_vk.json", n + "/apps/forwarder", kAzurePatched},
                              }));

    const std::string azure_target = n + "/repo/forwarder/azure_log_fwd_vk.json";
    const std::string checkpoint = "database-checkpoint.properties";
    Lines lines = {"info: Copy " + o + "/repo/collector -> " + n + "/repo/collector"};
    Append(lines, Migrated(o, n, "repo/collector/database/orders.json", {}, kDatabaseRow,
                           {{checkpoint, checkpoint, false}, {"read_policy.txt", "read_policy.txt", true}}));
    Append(lines, Migrated(o, n, "repo/collector/database/sales.json", {}, kDatabaseRow,
                           {{"database-checkpoint-sales.properties", checkpoint, false},
                            {"read_policy.txt", "read_policy.txt", true}}));
    Append(lines, Migrated(o, n, "repo/collector/network/kivo_col_vk.json", {},
                           "kivo_col_vk: copy .cookies file to: ", {{".cookies", ".cookies", true}}));
    Append(lines, Migrated(o, n, "repo/collector/network/tolv_col_vk.json", {},
                           "tolv_col_vk: copy .token file to: ", {{".token", ".token", true}}));
    lines.push_back("info: Copy " + o + "/repo/forwarder -> " + n + "/repo/forwarder");
    Append(lines, Migrated(o, n, "repo/forwarder/azure_log_fwd_vk.json",
                           {"info: Adding default domain attribute with core.windows.net in " + azure_target},
                           "Forwarder: copy archive-checkpoint.json file to: ",
                           {{"archive-checkpoint.json", "archive-checkpoint.json", true}}));
    lines.push_back("info: Copy " + o + "/repo/adapter -> " + n + "/repo/adapter");
    lines.push_back("warning: Not copying " + o + "/repo/adapter/x.json. Error: open " + o +
                    "/repo/adapter/x.json: too many levels of symbolic links");
    lines.push_back("info: Copy " + o + "/repo/other -> " + n + "/repo/other");
    Append(lines, Copied(o + "/repo/other/nested/deep/y.json", n + "/repo/other/nested/deep/y.json"));
    lines.push_back("debug: Migrating application: " + n + "/repo/other/nested/deep/y.json to " + n +
                    "/apps/other/nested/deep");
    lines.push_back("info: Copy " + o + "/etc -> " + n + "/etc");
    for (const char* name : {"archives.json", "launcher.json", "rabbitmq.json", "repo.json"}) {
        Append(lines, Copied(o + "/etc/" + name, n + "/etc/" + name));
    }
    EXPECT_EQ(log.lines(), lines);
}

TEST_F(Migration, FailuresAreLoggedAndPassedOver) {
    const fs::path old_home = dir_.path() / "old";
    const fs::path new_home = dir_.path() / "new";
    const std::string o = old_home.string();
    const std::string n = new_home.string();
    // No adapter tree, no "other" directory in the new installation, an
    // application the launcher cannot make, and no repo.json.
    test::Spit(old_home / "repo/collector/network/kivo_col_vk.json", "kivo");
    test::Spit(old_home / "apps/collector/network/kivo_col_vk/.cookies", "cookies");
    test::Spit(old_home / "repo/forwarder/a_fwd_vk.json", "fwd");
    test::Spit(old_home / "apps/forwarder/a_fwd_vk/archive-checkpoint.json", "checkpoint");
    test::Spit(old_home / "repo/other/z.json", "z");
    for (const char* name : {"archives.json", "launcher.json", "rabbitmq.json"}) {
        test::Spit(old_home / "etc" / name, name);
    }
    MakeDirs(new_home, {"repo/collector/network", "repo/forwarder", "apps/collector/network", "apps/forwarder",
                        "apps/other", "etc"});

    FakeLauncher launcher;
    launcher.fail_for = "kivo_col_vk";
    test::LogCapture log(ops::Level::kWarning);
    // Only what the backup holds counts as not migrated: not the missing
    // repo.json.
    EXPECT_EQ(CopyData(o, n, launcher.Creator()), Lines{"repo/other/z.json"});

    EXPECT_EQ(log.lines(), (Lines{
                               "warning: Unable to create application in " + n +
                                   "/apps/collector/network/kivo_col_vk. Error: exit status 1",
                               "error: Unable to access file: " + o + "/repo/adapter. Error: open " + o +
                                   "/repo/adapter: no such file or directory",
                               "error: Unable to create file: " + n + "/repo/other/z.json. Error: open " + n +
                                   "/repo/other/z.json: no such file or directory",
                               "error: Unable to access file: " + o + "/etc/repo.json. Error: open " + o +
                                   "/etc/repo.json: no such file or directory",
                           }));
    // The configuration that could not be copied still gets its
    // application when its apps directory is there.
    ASSERT_EQ(launcher.calls.size(), 3u);
    EXPECT_EQ(launcher.calls[2].config, n + "/repo/other/z.json");
    EXPECT_EQ(launcher.calls[2].destination, n + "/apps/other");

    EXPECT_FALSE(fs::exists(new_home / "apps/collector/network/kivo_col_vk/.cookies"));
    EXPECT_EQ(test::Slurp(new_home / "apps/forwarder/a_fwd_vk/archive-checkpoint.json"), "checkpoint");
    EXPECT_EQ(test::Slurp(new_home / "etc/rabbitmq.json"), "rabbitmq.json");
}

// The backup is the product user's to write: a link planted there to a file
// only root may read is passed over with a warning, never copied into the
// installation, and the rest still migrates.
TEST_F(Migration, LinksInTheBackupAreNeverFollowed) {
    const struct {
        const char* name;
        std::string link;                 // below the old home
        const char* target;               // "secret", or "outside": a directory of files named like the linked ones
        std::vector<std::string> passed;  // what the warnings name, below the old home
        std::vector<std::string> lost;    // what else is not migrated with it
    } cases[] = {
        {"StateFile",
         "apps/collector/network/tolv_col_vk/.token",
         "secret",
         {"apps/collector/network/tolv_col_vk/.token"}},
        {"Checkpoint",
         "apps/collector/database/orders/database-checkpoint.properties",
         "secret",
         {"apps/collector/database/orders/database-checkpoint.properties"}},
        {"Configuration",
         "repo/collector/network/kivo_col_vk.json",
         "secret",
         {"repo/collector/network/kivo_col_vk.json"},
         {"apps/collector/network/kivo_col_vk/.cookies"}},
        {"EtcFile", "etc/rabbitmq.json", "secret", {"etc/rabbitmq.json"}},
        {"ApplicationDirectory",
         "apps/collector/network/tolv_col_vk",
         "outside",
         {"apps/collector/network/tolv_col_vk/.token"}},
        {"EtcDirectory",
         "etc",
         "outside",
         {"etc/archives.json", "etc/launcher.json", "etc/rabbitmq.json", "etc/repo.json"}},
    };
    const std::string secret = "root only: s3cr3t\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path old_home = dir.path() / "old";
        const fs::path new_home = dir.path() / "new";
        const std::string o = old_home.string();
        test::Spit(dir / "secret", secret, 0600);
        for (const char* name : {".token", "archives.json", "launcher.json", "rabbitmq.json", "repo.json"}) {
            test::Spit(dir.path() / "outside" / name, secret, 0600);
        }
        const Files old_files = {
            {"repo/collector/database/orders.json", "orders"},
            {"apps/collector/database/orders/database-checkpoint.properties", "checkpoint"},
            {"apps/collector/database/orders/read_policy.txt", "policy"},
            {"repo/collector/network/kivo_col_vk.json", "kivo"},
            {"apps/collector/network/kivo_col_vk/.cookies", "cookies"},
            {"repo/collector/network/tolv_col_vk.json", "tolv"},
            {"apps/collector/network/tolv_col_vk/.token", "token"},
            {"etc/archives.json", "archives"},
            {"etc/launcher.json", "launcher"},
            {"etc/rabbitmq.json", "rabbitmq"},
            {"etc/repo.json", "repo"},
        };
        for (const auto& [path, content] : old_files) test::Spit(old_home / path, content);
        MakeDirs(old_home, {"repo/forwarder", "repo/adapter", "repo/other"});
        fs::remove_all(old_home / c.link);
        fs::create_symlink(dir.path() / c.target, old_home / c.link);
        MakeDirs(new_home, {"repo/collector/database", "repo/collector/network", "apps/collector/database",
                            "apps/collector/network", "etc"});

        FakeLauncher launcher;
        test::LogCapture log(ops::Level::kWarning);
        // A link is passed over on purpose: the backup holds no file there.
        EXPECT_EQ(CopyData(o, new_home.string(), launcher.Creator()), Lines{});

        Lines warnings;
        for (const std::string& path : c.passed) {
            warnings.push_back("warning: Not copying " + o + "/" + path + ". Error: open " + o + "/" + c.link +
                               ": too many levels of symbolic links");
        }
        EXPECT_EQ(log.lines(), warnings);

        Files expected = old_files;
        for (const std::string& path : c.passed) expected.erase(path);
        for (const std::string& path : c.lost) expected.erase(path);
        Files migrated;
        for (const auto& [path, content] : test::Contents(new_home)) {
            EXPECT_EQ(content.find("s3cr3t"), std::string::npos) << path;
            if (!path.ends_with("/")) migrated[path] = content;
        }
        EXPECT_EQ(migrated, expected);
    }
}

// A directory of the backup swapped for a link to a root-only directory
// while the walk is below it (the launcher's run for a configuration there
// is the moment): the walk goes on in the directory it opened, and lists
// nothing of the other.
TEST_F(Migration, ADirectorySwappedForALinkDuringTheWalkIsNotListed) {
    const fs::path old_home = dir_.path() / "old";
    const fs::path new_home = dir_.path() / "new";
    const fs::path zz = old_home / "repo/collector/zz";
    const fs::path secret = dir_.path() / "secret";
    const fs::path secret_file = secret / "d/root-only-secret-name.json";
    test::Spit(zz / "a.json", "a");
    fs::create_directories(zz / "d");
    test::Spit(secret_file, "s3cr3t", 0600);
    fs::permissions(secret, fs::perms(0700));
    MakeDirs(old_home, {"repo/forwarder", "repo/adapter", "repo/other", "etc"});
    MakeDirs(new_home, {"repo/collector/zz", "apps/collector/zz"});

    int swaps = 0;
    const ApplicationCreator swap_then_create = [&](const std::string& config, const std::string& destination) {
        fs::rename(zz, zz.string() + ".moved");
        fs::create_directory_symlink(secret, zz);
        ++swaps;
        fs::create_directories(fs::path(destination) / fs::path(config).stem());
        return Error();
    };
    test::LogCapture log(ops::Level::kDebug);
    CopyData(old_home.string(), new_home.string(), swap_then_create);

    EXPECT_EQ(swaps, 1);
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("root-only"), std::string::npos) << line;
    EXPECT_EQ(test::Slurp(secret_file), "s3cr3t");
    EXPECT_EQ(test::ModeOf(secret_file), 0600u);
    EXPECT_EQ(test::ModeOf(secret), 0700u);
    EXPECT_EQ(test::Contents(new_home / "repo/collector"), (Files{{"zz/", ""}, {"zz/a.json", "a"}}));
}

// The walk holds a few thousand names of a directory at once and a few
// dozen directories open: a wider tree and a deeper one still give their
// configurations in byte order of their names, level by level.
TEST_F(Migration, WideAndDeepTreesAreWalkedInByteOrder) {
    const fs::path old_home = dir_.path() / "old";
    const fs::path other = old_home / "repo/other";
    const std::string deep = "d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/x.json";
    for (const char* config : {"z.json", "\xC3\xA9.json", "a.json", "d/y.json", deep.c_str()}) {
        test::Spit(other / config, "{}");
    }
    for (int i = 0; i < 5000; ++i) test::Spit(other / ("f" + std::to_string(i)), "");
    MakeDirs(old_home, {"repo/collector", "repo/forwarder", "repo/adapter"});

    FakeLauncher launcher;
    test::LogCapture log(ops::Level::kInfo);
    CopyData(old_home.string(), (dir_.path() / "new").string(), launcher.Creator());

    const std::string copy = "info: Copy " + other.string() + "/";
    Lines copied;
    for (const std::string& line : log.lines()) {
        if (line.starts_with(copy)) copied.push_back(line.substr(copy.size()));
    }
    EXPECT_EQ(copied, (Lines{"a.json", deep, "d/y.json", "z.json", "\xC3\xA9.json"}));
}

// A disk that fills while files are copied: each file the copy cannot
// finish keeps the new release's own file of that name whole, and is named
// as not migrated.
TEST_F(Migration, ACopyCutShortLeavesTheNewReleasesFileWhole) {
    const fs::path old_home = dir_.path() / "old";
    const fs::path new_home = dir_.path() / "new";
    const std::string big(4096, 'x');
    test::Spit(old_home / "repo/other/big.json", big);
    test::Spit(old_home / "repo/other/small.json", "small");
    test::Spit(old_home / "etc/archives.json", "archives");
    test::Spit(old_home / "etc/launcher.json", big);
    test::Spit(old_home / "etc/rabbitmq.json", big);
    test::Spit(new_home / "repo/other/big.json", "new release's config");
    test::Spit(new_home / "etc/launcher.json", "new release's launcher");
    MakeDirs(old_home, {"repo/collector", "repo/forwarder", "repo/adapter"});

    FakeLauncher launcher;
    test::LogCapture log(ops::Level::kWarning);
    std::vector<std::string> not_migrated;
    {
        test::FileSizeLimit limit(1024);
        not_migrated = CopyData(old_home.string(), new_home.string(), launcher.Creator());
    }
    EXPECT_EQ(not_migrated, (Lines{"repo/other/big.json", "etc/launcher.json", "etc/rabbitmq.json"}));
    EXPECT_EQ(test::Contents(new_home), (Files{{"etc/", ""},
                                               {"etc/archives.json", "archives"},
                                               {"etc/launcher.json", "new release's launcher"},
                                               {"repo/", ""},
                                               {"repo/other/", ""},
                                               {"repo/other/big.json", "new release's config"},
                                               {"repo/other/small.json", "small"}}));
    const std::string n = new_home.string();
    const std::string o = old_home.string();
    const auto cut = [&](const std::string& path) {
        return "error: Unable to copy " + o + "/" + path + " to " + n + "/" + path + ". Error: write " + n + "/" +
               path + ": file too large";
    };
    EXPECT_EQ(log.lines(), (Lines{cut("repo/other/big.json"), cut("etc/launcher.json"), cut("etc/rabbitmq.json"),
                                  "error: Unable to access file: " + o + "/etc/repo.json. Error: open " + o +
                                      "/etc/repo.json: no such file or directory"}));
}

// Lowers the effective user to nobody while alive when the test runs as
// root, whom no directory mode keeps out.
class NotRoot {
  public:
    NotRoot() : was_root_(::geteuid() == 0) {
        if (was_root_) {
            EXPECT_EQ(::seteuid(65534), 0);
        }
    }
    ~NotRoot() {
        if (was_root_) {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }
    NotRoot(const NotRoot&) = delete;
    NotRoot& operator=(const NotRoot&) = delete;

  private:
    bool was_root_;
};

TEST_F(Migration, UnlistableDirectoryIsPassedOverAndTheWalkGoesOn) {
    const fs::path old_home = dir_.path() / "old";
    const fs::path new_home = dir_.path() / "new";
    const std::string o = old_home.string();
    test::Spit(old_home / "repo/other/a/hidden.json", "hidden");
    test::Spit(old_home / "repo/other/b.json", "b");
    MakeDirs(new_home, {"repo/other/a"});
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::permissions(new_home / "repo/other", fs::perms(0777));
    fs::permissions(old_home / "repo/other/a", fs::perms::none);

    FakeLauncher launcher;
    test::LogCapture log(ops::Level::kInfo);
    {
        NotRoot nobody;
        CopyData(o, new_home.string(), launcher.Creator());
    }
    fs::permissions(old_home / "repo/other/a", fs::perms(0755));

    const Lines& lines = log.lines();
    const std::string unlistable =
        "error: Unable to access file: " + o + "/repo/other/a. Error: open " + o + "/repo/other/a: permission denied";
    const auto at = std::find(lines.begin(), lines.end(), unlistable);
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(*(at + 1), "info: Copy " + o + "/repo/other/b.json");
    EXPECT_EQ(test::Slurp(new_home / "repo/other/b.json"), "b");
    EXPECT_FALSE(fs::exists(new_home / "repo/other/a/hidden.json"));
}

// The deviation from a plain text replacement: "repo" in the installation
// directory's own path or in a configuration's name stays.
TEST_F(Migration, RepoInTheHomeOrTheNameDoesNotMoveTheState) {
    const fs::path old_home = dir_.path() / "repository/zelk-1.4.2-2021-03-04-15.26.07";
    const fs::path new_home = dir_.path() / "repository/zelk";
    test::Spit(old_home / "repo/collector/database/reports.json", "reports");
    test::Spit(old_home / "apps/collector/database/reports/database-checkpoint-reports.properties", "checkpoint");
    test::Spit(old_home / "apps/collector/database/reports/read_policy.txt", "policy");
    MakeDirs(new_home, {"repo/collector/database", "apps/collector/database", "etc"});

    FakeLauncher launcher;
    test::LogCapture log;
    CopyData(old_home.string(), new_home.string(), launcher.Creator());

    const fs::path app = new_home / "apps/collector/database/reports";
    EXPECT_EQ(test::Contents(app),
              (Files{{"database-checkpoint.properties", "checkpoint"}, {"read_policy.txt", "policy"}}));
    ASSERT_EQ(launcher.calls.size(), 1u);
    EXPECT_EQ(launcher.calls[0].destination, (new_home / "apps/collector/database").string());
}

TEST_F(Migration, AnApplicationMatchesOnlyItsFirstStateFileRow) {
    const fs::path old_home = dir_.path() / "old";
    const fs::path new_home = dir_.path() / "new";
    test::Spit(old_home / "repo/collector/database/db_fwd_vk.json", "both");
    for (const char* name : {"archive-checkpoint.json", "database-checkpoint.properties", "read_policy.txt"}) {
        test::Spit(old_home / "apps/collector/database/db_fwd_vk" / name, name);
    }
    MakeDirs(new_home, {"repo/collector/database", "apps/collector/database"});

    FakeLauncher launcher;
    test::LogCapture log;
    CopyData(old_home.string(), new_home.string(), launcher.Creator());

    EXPECT_EQ(test::Contents(new_home / "apps/collector/database/db_fwd_vk"),
              (Files{{"archive-checkpoint.json", "archive-checkpoint.json"}}));
}

TEST_F(Migration, AzureDomainOnlyOnTheWayInto143) {
    const struct {
        const char* installer;
        const char* previous;
        bool patched;
    } cases[] = {
        {"1.4.3", "1.4.2", true},    {"1.4.3", "1.3.10", true},     {"1.4.3", "1.4.2.100", true},
        {"1.4.3.7", "1.4.2", true},  {"1.4.3.7", "1.3.10", true},   {"1.4.3.7", "1.4.2.100", true},
        {"1.4.3", "1.4.3", false},   {"1.4.3", "1.4.3.1", false},   {"1.4.3", "Unknown", false},
        {"1.4.3.7", "1.4.3", false}, {"1.4.3.7", "1.4.3.1", false}, {"1.4.3.7", "Unknown", false},
        {"1.4.4", "1.4.2", false},   {"1.4.4", "1.3.10", false},    {"Unknown", "1.4.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.installer) + " over " + c.previous);
        test::TempDir dir;
        test::Spit(dir / "old/repo/forwarder/azure_log_fwd_vk.json", kAzureConfig);
        test::Spit(dir / "old/repo/forwarder/other_fwd_vk.json", kAzureConfig);
        MakeDirs(dir.path(), {"new/repo/forwarder", "new/apps/forwarder"});
        ops::SetInstallerVersion(c.installer);
        SetPreviousVersion(c.previous);

        FakeLauncher launcher;
        test::LogCapture log;
        CopyData(dir / "old", dir / "new", launcher.Creator());

        const std::string expected = c.patched ? kAzurePatched : kAzureConfig;
        EXPECT_EQ(test::Slurp(dir / "new/repo/forwarder/azure_log_fwd_vk.json"), expected);
        EXPECT_EQ(test::Slurp(dir / "new/repo/forwarder/other_fwd_vk.json"), kAzureConfig);
        ASSERT_EQ(launcher.calls.size(), 2u);
        EXPECT_EQ(launcher.calls[0].content, expected);
        const std::string line = "info: Adding default domain attribute with core.windows.net in " +
                                 (dir / "new/repo/forwarder/azure_log_fwd_vk.json");
        EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), line), c.patched ? 1 : 0);
    }
}

TEST(AddAzureDomain, RewritesSortedWithOneBlankPerLevel) {
    test::TempDir dir;
    const std::string path = dir / "azure_log_fwd_vk.json";
    test::Spit(path,
               R"({"config": {"azure": {"domain": "old.example", "b": [1.50, 2e3, 12345678901234567890]}}, "a": "x"})",
               0600);
    test::LogCapture log;
    addAzureDomain({dir.path(), "azure_log_fwd_vk.json"});
    EXPECT_EQ(test::Slurp(path),
              "{\n"
              " \"a\": \"x\",\n"
              " \"config\": {\n"
              "  \"azure\": {\n"
              "   \"b\": [\n"
              "    1.5,\n"
              "    2000,\n"
              "    12345678901234567000\n"
              "   ],\n"
              "   \"domain\": \"core.windows.net\"\n"
              "  }\n"
              " }\n"
              "}");
    EXPECT_EQ(test::ModeOf(path), 0600u);
    EXPECT_TRUE(log.lines().empty());
}

TEST(AddAzureDomain, FileThatCannotTakeTheDomainStaysAsItWas) {
    const std::string patchable = R"({"config": {"azure": {"account": "a"}}})";
    const struct {
        const char* content;  // nullptr: no file
        std::string line;     // with the path in place of %s
        bool link = false;    // the name is a link to a patchable file elsewhere
        rlim_t size_limit = RLIM_INFINITY;
    } cases[] = {
        {nullptr, "error: Unable to access file : %s. Error: open %s: no such file or directory"},
        {"{\"config\": ", "error: Unable to unmarshall data as json from : %s. Error: "},
        {"[1]", "error: Unable to unmarshall data as json from : %s. Error: not a JSON object"},
        {R"({"azure": {}})", R"(error: Unable to find azure config object in : %s. Error: no JSON object at "config")"},
        {R"({"config": []})",
         R"(error: Unable to find azure config object in : %s. Error: no JSON object at "config")"},
        {R"({"config": {"azure": "x"}})",
         R"(error: Unable to find azure config object in : %s. Error: no JSON object at "config"."azure")"},
        {nullptr, "error: Unable to access file : %s. Error: open %s: too many levels of symbolic links", true},
        // A full disk: the file is replaced whole or not at all.
        {patchable.c_str(), "error: Unable to save updated config to : %s. Error: write %s: file too large", false, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        test::TempDir dir;
        const std::string path = dir / "azure_log_fwd_vk.json";
        if (c.content != nullptr) test::Spit(path, c.content);
        if (c.link) {
            test::Spit(dir / "elsewhere.json", patchable, 0600);
            fs::create_symlink(dir / "elsewhere.json", path);
        }
        test::LogCapture log;
        {
            test::FileSizeLimit limit(c.size_limit);
            addAzureDomain({dir.path(), "azure_log_fwd_vk.json"});
        }
        std::string line = c.line;
        for (std::size_t at; (at = line.find("%s")) != std::string::npos;) line.replace(at, 2, path);
        ASSERT_EQ(log.lines().size(), 1u);
        // The parser's own reason follows the fixed text.
        EXPECT_TRUE(log.lines()[0].starts_with(line)) << log.lines()[0];
        if (c.content != nullptr) {
            EXPECT_EQ(test::Slurp(path), c.content);
        } else if (c.link) {
            EXPECT_TRUE(fs::is_symlink(path));
            EXPECT_EQ(test::Slurp(dir / "elsewhere.json"), patchable);
        } else {
            EXPECT_FALSE(fs::exists(path));
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), c.link      ? 2
                                                                                               : c.content ? 1
                                                                                                           : 0);
    }
}

TEST(VersionOrdinal, OrdersVersionsPartByPartAsNumbers) {
    const struct {
        const char* a;
        const char* b;
        int order;  // -1: a's ordinal before b's, 0 equal, 1 after
    } cases[] = {
        {"1.4.10", "1.4.9", 1},
        {"1.04.3", "1.4.3", 0},
        {"1.4.3", "1.4.3.1", -1},
        {"", "0", -1},
        {"", "1.4.3", -1},
        {"1.4.3", "Unknown", -1},
        {"1.4.2.100", "1.4.3", -1},
        {"1.3.10", "1.4.3", -1},
        {"007", "7", 0},
        {"0.0", "00.000", 0},
        {"10", "9", 1},
        {"1.4.3", "1.4.3", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int order = versionOrdinal(c.a).compare(versionOrdinal(c.b));
        EXPECT_EQ((order > 0) - (order < 0), c.order);
    }
    using namespace std::string_literals;
    EXPECT_EQ(versionOrdinal("1.4.3"),
              "\x01"
              "1.\x01"
              "4.\x01"
              "3"s);
    EXPECT_EQ(versionOrdinal("1.4.10"),
              "\x01"
              "1.\x01"
              "4.\x02"
              "10"s);
    EXPECT_EQ(versionOrdinal("007"),
              "\x01"
              "7"s);
    EXPECT_EQ(versionOrdinal("000"),
              "\x01"
              "0"s);
    EXPECT_EQ(versionOrdinal("Unknown"), "Unknown");
}

}  // namespace
}  // namespace zelk::install
