/*
 * Prepares the host and the product's directories before an installation or an upgrade.
 * CommonTasks installs the archive tools through yum, or on the Ubuntu family through a chain of
 * dpkg cleanup and apt commands run by RunLogged, stopping at the first failure.
 * ZelkPrepareInstall makes the owner account, then the directories, the process variables and the
 * /etc/environment lines. ZelkPrepareUpgrade only makes home/etc and sets the variables. The
 * family choice reads hostFacts, so IsSupported must have stored them first.
 */
#include "ops/host_prepare.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "ops/directories.h"
#include "ops/environment_lines.h"
#include "ops/files.h"
#include "ops/host_facts.h"
#include "ops/logger.h"
#include "ops/os_error.h"
#include "ops/owner_record.h"
#include "ops/process.h"

namespace zelk::ops {

namespace {

// What "/var/lib/dpkg/updates/*" expands to in a shell: the entries not
// beginning with ".", sorted; nothing when the directory cannot be listed.
std::vector<std::string> DpkgUpdateEntries() {
    std::vector<std::string> entries;
    // value_or turns a listing failure into no entries, so the cleanup is skipped rather than
    // failing.
    for (const auto& name : ReadDirNames(kDpkgUpdatesDir).value_or({})) {
        if (!name.starts_with('.')) entries.push_back(std::string(kDpkgUpdatesDir) + "/" + name);
    }
    return entries;
}

// Half-applied dpkg runs leave journal files here that make every apt-get
// call fail until they are gone.
Error CleanDpkgUpdates() {
    std::vector<std::string> entries = DpkgUpdateEntries();
    if (entries.empty()) {
        // With no entries, rm is not run at all; only an empty debug line is logged.
        standardLogger().LogDebug("");
        return Error();
    }
    std::vector<std::string> args = {"-rf"};
    // Each entry follows "-rf" as its own argument, so a name with spaces is never split.
    args.insert(args.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    return RunLogged({"rm", std::move(args)}, kDebugOnSuccess);
}

Error CommonTasksUbuntu() {
    if (Error err = CleanDpkgUpdates(); err.failed()) return err;
    if (Error err = RunLogged({"apt-get", {"install", "-y", "software-properties-common"}}, kDebugOnSuccess);
        err.failed()) {
        return err;
    }
    // Debian 10 takes OpenJDK 8 and friends from the stretch security archive.
    if (hostFacts().osVersion == "10 (buster)") {
        if (Error err = RunLogged({"apt-add-repository", {kDebianSecuritySource}}, kDebugOnSuccess); err.failed()) {
            return err;
        }
    }
    // The update comes after the source is added, so that source's packages are listed before the
    // final install.
    if (Error err = RunLogged({"apt-get", {"update"}}, kDebugOnSuccess); err.failed()) return err;
    return RunLogged({"apt-get", {"install", "-y", "gzip", "zip", "unzip"}}, kDebugOnSuccess);
}

// Sets the product's variables for this process and every program it starts.
Error SetProductEnvironment(const std::string& home, const std::string& data, const std::string& log) {
    // Each name is paired with a pointer to the caller's string, so no value is copied.
    for (const auto& [name, value] : {std::pair{"NRVL_HOME", &home}, {"NRVL_DATA", &data}, {"NRVL_LOG", &log}}) {
        // setenv would cut the value at a NUL byte; refuse it instead.
        if (value->find('\0') != std::string::npos) return Error("setenv: " + SystemReason(EINVAL));
        // The overwrite flag 1 replaces any value the variable already has.
        if (::setenv(name, value->c_str(), 1) != 0) return Error("setenv: " + SystemReason(errno));
    }
    return Error();
}

std::string HomeEtc(const std::string& home) { return JoinPath(home, "etc"); }

}  // namespace

Error CommonTasks() {
    standardLogger().LogDebug("Installing gzip, zip, and unzip");
    // The Red Hat family skips the dpkg and apt steps entirely.
    if (hostFacts().isRedHat) return RunLogged({"yum", {"install", "-y", "gzip", "zip", "unzip"}}, kDebugOnSuccess);
    return CommonTasksUbuntu();
}

Error ZelkPrepareInstall(const std::string& owner, const std::string& home, const std::string& data,
                         const std::string& log) {
    // The owner comes first; if it fails, no directory is made.
    if (Error err = PrepareOwner(owner); err.failed()) return err;
    return PrepareProductDirs(home, data, log);
}

Error PrepareOwner(const std::string& owner) {
    auto& logger = standardLogger();
    if (Error err = RecordOwnerFound(owner); err.failed()) return err;
    // -r makes a system account, -U a group of the same name, -s sets the nologin shell.
    RunResult user = Run({"useradd", {"-rUs", "/usr/sbin/nologin", owner}});
    if (user.error.failed()) {
        // Output saying the user already exists means it is reused: a warning is logged and no
        // record of having made the user is written.
        if (user.output.find("already exists") == std::string::npos) {
            logger.LogError(std::move(user.output));
            return user.error;
        }
        logger.LogWarning(user.output);
    } else if (Error err = WriteOwnerRecord({.owner = owner, .made = true}); err.failed()) {
        return err;
    }
    logger.LogDebug(std::move(user.output));
    return Error();
}

Error PrepareProductDirs(const std::string& home, const std::string& data, const std::string& log, LogDir logDir) {
    for (const std::string* dir : {&home, &data, &log}) {
        // Comparing addresses picks out the log entry; home and data are always made.
        if (dir == &log && logDir == LogDir::kLeftOut) continue;
        if (Error err = MkdirAll(*dir, 0755); err.failed()) return err;
    }
    // The process variables are set before /etc/environment is touched, so a failure there still
    // leaves them set for this run.
    if (Error err = SetProductEnvironment(home, data, log); err.failed()) return err;
    if (Error err =
            AddEnvironmentLines(kEnvironmentFile, {"NRVL_HOME=" + home, "NRVL_DATA=" + data, "NRVL_LOG=" + log});
        err.failed()) {
        return err;
    }
    if (Error err = MkdirAll(HomeEtc(home), 0755); err.failed()) return err;
    // Mode 0700 gives access to the directory's owner alone.
    return MkdirAll(kZelkConfigDir, 0700);
}

Error ZelkPrepareUpgrade(const std::string& home, const std::string& data, const std::string& log) {
    // The text names home, but making home/etc creates home along with it.
    standardLogger().LogDebug("Creating Zelk home directory: " + home);
    if (Error err = MkdirAll(HomeEtc(home), 0755); err.failed()) return err;
    return SetProductEnvironment(home, data, log);
}

}  // namespace zelk::ops
