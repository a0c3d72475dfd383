/*
 * Runs the service launcher's Java programs for keys, applications and decryption. All of them
 * find the launcher through launcherHome(), which the flow sets from Launcher's result, so each is
 * called only after that. CreateKeysFile first copies aside any keys file already there, then has
 * launcher_vk write the keys file and chmods it. Decrypt relies on that file: readKeysFile turns
 * its current key into two environment entries, and runJavaCmd passes them to the decryption jar
 * that findFile picks out of lib.
 */
#include "install/keys.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstddef>
#include <ctime>

#include "install/launcher.h"
#include "install/launcher_home.h"
#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/local_time.h"
#include "ops/logger.h"
#include "ops/paths.h"
#include "ops/process.h"
#include "ops/properties.h"

namespace zelk::install {

namespace {

// The keys-file property whose value is the name of another property, the one that holds the
// current key.
constexpr const char* kCurrentKey = "nrvl_zelk_current_key";
// The most of the keys file that is read: a line for each key the launcher
// made, in /etc/zelk, which the product user owns.
constexpr std::size_t kKeysFileMaxBytes = std::size_t{64} * 1024;
// The broker's local AMQP port; NGINX offers it with TLS on 5671.
constexpr const char* kBrokerPort = "5672";

constexpr const char* kLauncherNotSet = "launcher path is not set";

// A keys file kept from an earlier installation (a removal without -clean
// leaves it) holds the keys of the data kept with it, and the key run may
// write new keys over it: copy it beside itself first, as
// "keys.<YYYYMMDDhhmmss>", or leave the key run undone.
Error KeepKeysFile() {
    // The copy is named after the local time at the call, formatted as fourteen digits from year
    // to second, so copies made in later runs do not collide.
    const ops::FileBelow copy{ops::kZelkConfigDir,
                              fmt::format("{}.{:%Y%m%d%H%M%S}", ops::kKeysName, ops::LocalTime(std::time(nullptr)))};
    // With new_only an existing copy of that name is never overwritten. With missing_is_fine a
    // missing keys file is not an error, and kept is then false.
    Result<bool> kept = ops::CopyBelow({ops::kZelkConfigDir, ops::kKeysName}, copy,
                                       {.keep_mode_and_owner = true, .new_only = true, .missing_is_fine = true});
    if (!kept) return kept.error();
    if (*kept) ops::standardLogger().Infof("Kept the previous keys file as {}", copy.path());
    return Error();
}

}  // namespace

Error CreateKeysFile(const std::string& home, const std::string& user, const std::string& password,
                     const std::string& vhost) {
    // The copy must come before the launcher runs, because the launcher may write new keys over
    // the old file.
    if (Error err = KeepKeysFile(); err.failed()) return err;
    const std::string& launcher_dir = launcherHome().home;
    const std::string program = ops::JoinPath(ops::JoinPath(launcher_dir, "bin"), "launcher_vk");
    // The password travels only in this environment, never on the command line, and RunLogged
    // masks it in any output it logs.
    std::vector<std::string> env = {
        LauncherJavaOpts(launcher_dir),
        fmt::format("keys_file={}", ops::kKeysFile),
        fmt::format("rabbitmq_config_file={}", ops::JoinPath(ops::JoinPath(home, "etc"), "rabbitmq.json")),
        fmt::format("rabbitmq_username={}", user),
        fmt::format("rabbitmq_password={}", password),
        fmt::format("rabbitmq_port={}", kBrokerPort),
        fmt::format("rabbitmq_vhost={}", vhost),
    };
    // The launcher may echo its settings when it fails.
    if (Error err =
            ops::RunLogged(ops::CommandWithEnvAtDir(program, {"-c", "create-keys.json"}, launcher_dir, std::move(env)),
                           {.secret = password});
        err.failed()) {
        // On failure the chmod is skipped, so whatever the launcher wrote keeps the mode it was
        // given.
        return err;
    }
    // Runs only after the launcher has written the file, which leaves the keys readable by their
    // owner alone.
    return ops::RunLogged({"chmod", {"400", ops::kKeysFile}});
}

Error CreateApplication(const std::string& config, const std::string& destination) {
    const LauncherHome& launcher = launcherHome();
    // An empty home means SetLauncherHome has not yet received Launcher's result.
    if (launcher.home.empty()) return Error(kLauncherNotSet);
    if (!ops::PathExists(destination)) {
        return Error(fmt::format("destination path {} does not exist", destination));
    }
    // The jar path is relative because the working directory is launcher.home. Its version must
    // match the unpacked directory.
    const std::vector<std::string> args = {"-Dlogback.configurationFile=logback-installer.xml", "-jar",
                                           fmt::format("lib/launcher_vk-{}.jar", launcher.version), config,
                                           destination};
    auto& log = ops::standardLogger();
    log.Debugf("Create application: exec java {}", fmt::join(args, " "));
    ops::RunResult result = ops::Run(ops::CommandWithEnvAtDir("java", args, launcher.home, {}));
    // A successful run's output is dropped, so only failures reach the debug log.
    if (result.error.failed()) log.LogDebug(std::move(result.output));
    return result.error;
}

Result<std::string> Decrypt(const std::string& cipher) {
    const std::string& launcher_dir = launcherHome().home;
    if (launcher_dir.empty()) return Error(kLauncherNotSet);
    Result<std::vector<std::string>> entries = readKeysFile();
    if (!entries) return entries.error();
    // The "nrvlib" prefix selects the decryption jar. The key entries go in the environment and
    // the cipher is the only argument.
    Result<std::string> clear = runJavaCmd(launcher_dir, "nrvlib", *entries, {cipher});
    if (!clear) return clear.error();
    std::string text = *std::move(clear);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

Result<std::string> runJavaCmd(const std::string& dir, const std::string& prefix, const std::vector<std::string>& env,
                               const std::vector<std::string>& args) {
    Result<std::string> jar = findFile(ops::JoinPath(dir, "lib"), prefix);
    if (!jar) return jar.error();
    std::vector<std::string> argv = {"-jar", ops::JoinPath("lib", *jar)};
    argv.insert(argv.end(), args.begin(), args.end());
    ops::RunResult result = ops::Run(ops::CommandWithEnvAtDir("java", std::move(argv), dir, env));
    // A failed run returns only its error; its output is discarded.
    if (result.error.failed()) return result.error;
    return std::move(result.output);
}

// For a keys file holding nrvl_zelk_current_key=k2 and k2=abc, the result is
// {"nrvl_zelk_current_key=k2", "k2=abc"}.
Result<std::vector<std::string>> readKeysFile() {
    Result<ops::Properties> keys =
        ops::ReadFile(ops::FileBelow{ops::kZelkConfigDir, ops::kKeysName}, kKeysFileMaxBytes);
    if (!keys) return keys.error();
    const std::string name = keys->Get(kCurrentKey);
    // Looks up the property that the current-key entry names. If either property is missing, Get
    // yields an empty part rather than an error.
    const std::string key = keys->Get(name);
    return std::vector<std::string>{fmt::format("{}={}", kCurrentKey, name), name + "=" + key};
}

Result<std::string> findFile(const std::string& dir, const std::string& prefix) {
    Result<std::vector<std::string>> names = ops::ReadDirNames(dir);
    if (!names) return names.error();
    for (const auto& name : *names) {
        // This is a prefix match, so the prefix "nrvlib" matches "nrvlib-x.jar", and the first
        // match wins.
        if (name.starts_with(prefix)) return name;
    }
    // The message names neither the directory nor the prefix, so callers that need context must
    // add it.
    return Error("not found");
}

}  // namespace zelk::install
