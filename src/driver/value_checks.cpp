#include "driver/value_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ops/ascii.h"
#include "ops/product_dirs.h"
#include "ops/quote.h"

namespace zelk::driver {

namespace {

constexpr const char* kControlCharacter = "holds a control character";

// Program arguments end at a NUL, and a line break or other control
// character would start a new line in the unit files and /etc/environment
// the values are written to.
bool HasControlChar(std::string_view value) {
    return std::any_of(value.begin(), value.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The rule useradd applies to a new user name.
bool IsValidUserName(std::string_view name) {
    constexpr std::size_t kMaxUserName = 32;
    if (name.size() > kMaxUserName) return false;
    if (name.ends_with('$')) name.remove_suffix(1);
    if (name.empty()) return false;
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    if (!lower(name.front()) && name.front() != '_') return false;
    return std::all_of(name.begin(), name.end(),
                       [&](char c) { return lower(c) || ops::IsAsciiDigit(c) || c == '_' || c == '-'; });
}

Error Refuse(std::string_view flag, std::string_view value, std::string_view rule) {
    return Error(fmt::format("Invalid value {} for -{}: {}", ops::Quote(value), flag, rule));
}

Error CheckDir(std::string_view flag, std::string& dir) {
    if (HasControlChar(dir)) return Refuse(flag, dir, kControlCharacter);
    const std::string canonical = ops::CanonicalDir(dir);
    if (std::optional<std::string> reason = ops::ProductDirReason(canonical)) return Refuse(flag, dir, *reason);
    dir = canonical;
    return Error();
}

}  // namespace

Error checkInstallValues(model::ZELK& zelk, const model::Rabbitmq& rabbitmq) {
    if (HasControlChar(zelk.Owner)) return Refuse("zelk.owner", zelk.Owner, kControlCharacter);
    if (!IsValidUserName(zelk.Owner)) {
        return Refuse("zelk.owner", zelk.Owner,
                      "not a valid user name (a lower-case letter or \"_\", then lower-case letters, digits, \"_\" "
                      "or \"-\", an optional \"$\" at the end, at most 32 characters)");
    }
    for (const auto& [flag, dir] :
         {std::pair{"zelk.home", &zelk.Home}, {"zelk.data", &zelk.Data}, {"zelk.log", &zelk.Log}}) {
        if (Error err = CheckDir(flag, *dir); err.failed()) return err;
    }
    using Value = std::pair<const char*, const std::string*>;
    for (const auto& [flag, value] : {Value{"zelk.username", &zelk.Username},
                                      {"rabbitmq.username", &rabbitmq.Username},
                                      {"rabbitmq.vhost", &rabbitmq.VHost},
                                      {"rabbitmq.cluster", &rabbitmq.Cluster}}) {
        if (HasControlChar(*value)) return Refuse(flag, *value, kControlCharacter);
    }
    for (const auto& [flag, secret] :
         {Value{"zelk.password", &zelk.Password}, {"rabbitmq.password", &rabbitmq.Password}}) {
        if (HasControlChar(*secret)) return Error(fmt::format("Invalid value for -{}: {}", flag, kControlCharacter));
    }
    return checkListValues(zelk);
}

Error checkListValues(const model::ZELK& zelk) {
    for (const auto& [key, list] :
         {std::pair{"zelk.launcher_services", &zelk.LauncherServices}, {"zelk.tools", &zelk.Tools}}) {
        for (const std::string& item : *list) {
            if (HasControlChar(item)) {
                return Error(
                    fmt::format("Invalid item {} of {} in zelk.yaml: {}", ops::Quote(item), key, kControlCharacter));
            }
        }
    }
    return Error();
}

}  // namespace zelk::driver
