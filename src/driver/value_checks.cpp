#include "driver/value_checks.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ops/ascii.h"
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

// The three directories of an installation, each with its name and value.
struct Dir {
    const char* name;    // the switch or the variable
    std::string* value;  // canonical once checked
    ops::DirVerdict verdict;
};

// The first rule that home, data or log, in this order, breaks.
struct Broken {
    const Dir* dir;
    std::string rule;
    bool insideHome = false;
};

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each directory as written and where it leads. A data or log directory
// that is the home or lies inside it goes with the home when that is
// renamed on upgrade or deleted on remove; this is said first, as the
// home's owner can write there too. installed: the values an installation
// recorded, which must be set and present.
std::optional<Broken> FirstBroken(Dir& home, Dir& data, Dir& log, bool installed) {
    for (Dir* dir : {&home, &data, &log}) {
        const std::string& value = *dir->value;
        if (installed && value.empty()) return Broken{dir, fmt::format("not set in {}", ops::kEnvironmentFile)};
        if (ops::HasControlChar(value)) return Broken{dir, kControlCharacter};
        dir->verdict = ops::CheckDirValue(value, /*product=*/true);
        if (dir != &home && ops::IsWithin(dir->verdict.resolved, home.verdict.resolved)) {
            return Broken{dir, "inside the installation directory " + home.verdict.canonical, true};
        }
        if (dir->verdict.reason) return Broken{dir, *dir->verdict.reason};
        if (installed && !IsDirectory(value)) return Broken{dir, "no such directory"};
    }
    return std::nullopt;
}

}  // namespace

Error CheckInstallValues(model::ZELK& zelk, const model::Rabbitmq& rabbitmq) {
    if (std::optional<std::string> reason = OwnerReason(zelk.Owner)) return Refuse("zelk.owner", zelk.Owner, *reason);
    Dir home{"zelk.home", &zelk.Home, {}};
    Dir data{"zelk.data", &zelk.Data, {}};
    Dir log{"zelk.log", &zelk.Log, {}};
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

Error CheckInstalledValues(const model::ZELK& zelk) {
    model::ZELK values = zelk;
    Dir home{"NRVL_HOME", &values.Home, {}};
    Dir data{"NRVL_DATA", &values.Data, {}};
    Dir log{"NRVL_LOG", &values.Log, {}};
    if (std::optional<Broken> broken = FirstBroken(home, data, log, /*installed=*/true)) {
        const Dir& dir = *broken->dir;
        if (broken->insideHome) {
            broken->rule += fmt::format("; move the {} directory out of it first", &dir == &data ? "data" : "log");
        }
        return Error(fmt::format("Invalid installed value {} of {}{}: {}", ops::Quote(*dir.value), dir.name,
                                 ops::ResolvesTo(dir.verdict), broken->rule));
    }
    if (!ops::UserExists(zelk.Owner)) {
        return Error(fmt::format("Invalid installed owner {} of {}: no such user", ops::Quote(zelk.Owner), zelk.Home));
    }
    return Error();
}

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
