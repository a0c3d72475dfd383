// What the tests of whole upgrade runs share: a product installed by the
// installer itself from one package (or laid down as the old 1.3 layout
// leaves it), given configurations, then upgraded with a package of another
// version, and the lines the upgrade logs about its backup and its record.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/package.h"
#include "support/sandbox.h"
#include "support/whole_run.h"

namespace zelk::test {

using Argvs = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

inline const std::string kKeys = "/etc/zelk/keys";
inline const std::string kSnippet = "/etc/nginx/snippets/ssl-cert.conf";
inline const std::string kDriverDir = kSampleHome + "/apps/collector/database/qarv_col_vk/home/lib";
inline const std::string kAzureConfig = "repo/forwarder/azure_log_fwd_vk/main.json";
inline const std::string kAzureJson =
    R"({"config": {"azure": {"domain": "old", "account": "a&b"}, "n": 1e3}, "a": [1, 2]})";
inline const std::string kAzurePatched =
    "{\n"
    " \"a\": [\n"
    "  1,\n"
    "  2\n"
    " ],\n"
    " \"config\": {\n"
    "  \"azure\": {\n"
    "   \"account\": \"a\\u0026b\",\n"
    "   \"domain\": \"core.windows.net\"\n"
    "  },\n"
    "  \"n\": 1000\n"
    " }\n"
    "}";

inline const Lines kStopped = {"INFO Stopping the Zelk services ...", "INFO Stopping nginx.service",
                               "INFO Stopping launcher_vk.service",   "INFO Stopping schema_vk.service",
                               "INFO Stopping logback_vk.service",    "INFO Zelk services stopped in N seconds"};

inline const std::string kRecord = "/var/lib/zelk-installer/upgrade-in-progress";

// The commands, one a log line, that put the old installation back from its
// backup, as the run names them. They keep the record, but one an earlier
// release wrote.
Lines RestoreLines(const std::string& backup, bool earlier_record = false);

// The last lines of a failure exit once the home was renamed.
Lines KeptInBackup(const std::string& backup);

struct HostKind {
    const char* os;
    Family family;
};
inline const HostKind kRedHat{"centos-7", Family::kRedHat};
inline const HostKind kUbuntu{"ubuntu-18.04", Family::kUbuntu};

class UpgradeTest : public WholeRunTest {
  protected:
    std::filesystem::path Host(const std::string& inside) const { return box().Host(inside); }

    void Use(const HostKind& host);

    // The package's release.
    void Release(const std::string& version) const;

    // The new release's launcher-run service archive also brings the
    // configuration and application directories that the configurations
    // below need, each holding a ".release" file.
    void ReleaseTrees() const;

    // Skipping the prompts unless the case sets the environment.
    RunOutcome Run(const std::vector<std::string>& args, RunOptions options = {}) const;

    // Installs the given version; the calls and run logs after it are the
    // next run's.
    void Install(const std::string& version, const std::vector<std::string>& args = {"install"});

    // The backup directories beside the home.
    std::vector<std::string> Backups() const;

    // What runs left in /tmp of the directories they parked the Oracle JDBC
    // driver in.
    std::vector<std::string> ParkingDirs() const;

    // An installation of the old 1.3 layout, laid down as it is found on the host.
    static constexpr const char* kKey = "6b3f0c9a2d7e41f8";
    static constexpr const char* kClear = "Old-Broker-Pass1";
    static constexpr const char* kKeysText = "nrvl_zelk_current_key=zelk_key_0\nzelk_key_0=6b3f0c9a2d7e41f8\n";
    static constexpr const char* kSnippetText =
        "ssl_certificate /etc/ssl/certs/old.crt;\nssl_certificate_key /etc/ssl/private/old.key;\n";

    void Installed13(const std::string& cipher = StandInCipher(kClear, kKey),
                     const std::string& repository = "/opt/norvalis/repo") const;
};

// Configurations, applications with their state files, the etc files and
// the database collector's driver, as an installation collects them.
void AddConfigurations(const Sandbox& box);

// /etc/environment as an installation with these places would have written it.
std::function<void(const Sandbox&)> Recorded(std::string data, std::string log);

// The installation moved to home, as an earlier release that took such a
// name would have installed it.
std::function<void(const Sandbox&)> HomeMovedTo(std::string home);

}  // namespace zelk::test
