#include "driver/value_checks.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ops/ascii.h"
#include "ops/files.h"
#include "ops/ownership.h"
#include "ops/paths.h"
#include "ops/product_dirs.h"
#include "ops/quote.h"

namespace zelk::driver {

namespace {

constexpr const char* kControlCharacter = "holds a control character";

// What keeps a name from being the product's owner: the places it is
// written to and the programs it is passed to. useradd judges the rest.
std::optional<std::string> OwnerReason(std::string_view name) {
    constexpr std::size_t kMaxUserName = 32;
    if (name.empty()) return "empty";
    if (name.size() > kMaxUserName) return "longer than 32 characters";
    if (ops::HasControlChar(name)) return kControlCharacter;
    // A blank or a "," splits the name in unit files and group lists, a ":"
    // in chown's user:group and in /etc/passwd, a "/" in paths.
    if (name.find(' ') != std::string_view::npos) return "holds a blank";
    for (char c : {':', ',', '/'}) {
        if (name.find(c) != std::string_view::npos) return fmt::format("holds \"{}\"", c);
    }
    if (name.front() == '-') return "begins with \"-\", which programs take for an option";
    if (std::all_of(name.begin(), name.end(), ops::IsAsciiDigit)) return "only digits, which programs take for a uid";
    if (name == "." || name == "..") return "\".\" and \"..\" name directories";
    return std::nullopt;
}

Error Refuse(std::string_view flag, std::string_view value, std::string_view rule) {
    return Error(fmt::format("Invalid value {} for -{}: {}", ops::Quote(value), flag, rule));
}

// One of the three directories of an installation.
struct Dir {
    const char* name;    // the switch or the variable
    const char* what;    // as the messages call it: "installation", "data" or "log"
    std::string* value;  // canonical once checked
    ops::DirVerdict verdict = {};
    bool passed = false;  // not checked: an upgrade's log directory that is gone
};

// The first rule that home, data or log breaks.
struct Broken {
    const Dir* dir;
    std::string rule;
    bool nested = false;  // inside another of the three
};

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether inner is outer or lies inside it, as written or where both lead.
bool Inside(const Dir& inner, const Dir& outer) {
    const ops::DirVerdict& in = inner.verdict;
    const ops::DirVerdict& out = outer.verdict;
    return ops::IsWithin(in.canonical, out.canonical) ||
           (!in.resolved.empty() && !out.resolved.empty() && ops::IsWithin(in.resolved, out.resolved));
}

// The three directories, in the order home, data, log: first what the text
// of each shows, then whether one holds another (each is handed to the
// product user whole, and the home is renamed on upgrade and deleted on
// remove: whatever another one holds of it would go the same way, and the
// owner of the outer one could swap the inner one for a link), then where
// each leads. installed: the values an installation recorded, which must be
// set and present but for a log directory that is gone (postInstall and the
// log copy pass over it).
std::optional<Broken> FirstBroken(Dir& home, Dir& data, Dir& log, bool installed) {
    Dir* const dirs[] = {&home, &data, &log};
    for (Dir* dir : dirs) {
        const std::string& value = *dir->value;
        if (installed && dir == &log && LogDirectoryGone(value)) {
            dir->passed = true;
            continue;
        }
        if (installed && value.empty()) return Broken{dir, fmt::format("not set in {}", ops::kEnvironmentFile)};
        if (ops::HasControlChar(value)) return Broken{dir, kControlCharacter};
        dir->verdict = ops::CheckDirValue(value, installed ? ops::DirUse::kInstalled : ops::DirUse::kNew);
        if (dir->verdict.reason && dir->verdict.resolved.empty()) return Broken{dir, *dir->verdict.reason};
    }
    for (std::size_t i = 0; i < std::size(dirs); ++i) {
        for (std::size_t j = i + 1; j < std::size(dirs); ++j) {
            const Dir& outer = *dirs[i];
            const Dir& inner = *dirs[j];
            if (outer.passed || inner.passed) continue;
            if (Inside(inner, outer)) {
                return Broken{&inner, fmt::format("inside the {} directory {}", outer.what, outer.verdict.canonical),
                              true};
            }
            if (Inside(outer, inner)) {
                return Broken{&outer, fmt::format("inside the {} directory {}", inner.what, inner.verdict.canonical),
                              true};
            }
        }
    }
    for (Dir* dir : dirs) {
        if (dir->passed) continue;
        if (dir->verdict.reason) return Broken{dir, *dir->verdict.reason};
        if (installed && !IsDirectory(*dir->value)) return Broken{dir, "no such directory"};
    }
    return std::nullopt;
}

}  // namespace

Error CheckInstallValues(model::ZELK& zelk, const model::Rabbitmq& rabbitmq) {
    if (std::optional<std::string> reason = OwnerReason(zelk.Owner)) return Refuse("zelk.owner", zelk.Owner, *reason);
    // Root's account under any name: the services would run as root, and
    // NGINX's user would join root's group.
    if (ops::UserId(zelk.Owner) == uid_t{0}) {
        return Refuse("zelk.owner", zelk.Owner, "an account of uid 0, so the services would run as root");
    }
    Dir home{"zelk.home", "installation", &zelk.Home};
    Dir data{"zelk.data", "data", &zelk.Data};
    Dir log{"zelk.log", "log", &zelk.Log};
    if (std::optional<Broken> broken = FirstBroken(home, data, log, /*installed=*/false)) {
        const Dir& dir = *broken->dir;
        return Refuse(std::string(dir.name) + ops::ResolvesTo(dir.verdict), *dir.value, broken->rule);
    }
    for (Dir* dir : {&home, &data, &log}) *dir->value = dir->verdict.canonical;
    using Value = std::pair<const char*, const std::string*>;
    for (const auto& [flag, value] : {Value{"zelk.username", &zelk.Username},
                                      {"rabbitmq.username", &rabbitmq.Username},
                                      {"rabbitmq.vhost", &rabbitmq.VHost},
                                      {"rabbitmq.cluster", &rabbitmq.Cluster}}) {
        if (ops::HasControlChar(*value)) return Refuse(flag, *value, kControlCharacter);
    }
    for (const auto& [flag, secret] :
         {Value{"zelk.password", &zelk.Password}, {"rabbitmq.password", &rabbitmq.Password}}) {
        if (ops::HasControlChar(*secret)) {
            return Error(fmt::format("Invalid value for -{}: {}", flag, kControlCharacter));
        }
    }
    return CheckListValues(zelk);
}

Error CheckInstalledValues(const model::ZELK& zelk, bool owner_made_again) {
    model::ZELK values = zelk;
    Dir home{"NRVL_HOME", "installation", &values.Home};
    Dir data{"NRVL_DATA", "data", &values.Data};
    Dir log{"NRVL_LOG", "log", &values.Log};
    if (std::optional<Broken> broken = FirstBroken(home, data, log, /*installed=*/true)) {
        const Dir& dir = *broken->dir;
        // The upgrade finds its directories by these lines alone.
        if (broken->nested) {
            broken->rule += fmt::format("; move the {} directory out of it first and change {} in {} to its new place",
                                        dir.what, dir.name, ops::kEnvironmentFile);
        }
        return Error(fmt::format("Invalid installed value {} of {}{}: {}", ops::Quote(*dir.value), dir.name,
                                 ops::ResolvesTo(dir.verdict), broken->rule));
    }
    if (!owner_made_again && !ops::UserExists(zelk.Owner)) {
        return Error(fmt::format("Invalid installed owner {} of {}: no such user", ops::Quote(zelk.Owner), zelk.Home));
    }
    return Error();
}

bool LogDirectoryGone(const std::string& log) { return !ops::PathExists(log); }

Error CheckListValues(const model::ZELK& zelk) {
    for (const auto& [key, list] :
         {std::pair{"zelk.launcher_services", &zelk.LauncherServices}, {"zelk.tools", &zelk.Tools}}) {
        for (const std::string& item : *list) {
            if (ops::HasControlChar(item)) {
                return Error(
                    fmt::format("Invalid item {} of {} in zelk.yaml: {}", ops::Quote(item), key, kControlCharacter));
            }
        }
    }
    return Error();
}

}  // namespace zelk::driver
