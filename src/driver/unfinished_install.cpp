#include "driver/unfinished_install.h"

#include <fmt/format.h>

#include <optional>

#include "driver/end_process.h"
#include "driver/step.h"
#include "ops/install_record.h"
#include "ops/installer_version.h"
#include "ops/logger.h"
#include "ops/paths.h"
#include "ops/quote.h"

namespace zelk::driver {

namespace {

ops::Logger& Log() { return ops::standardLogger(); }

constexpr const char* kStartAfresh =
    "To take off what it left and install afresh:\n"
    "    ./installer remove\n"
    "    ./installer install";

}  // namespace

void RecordInstall(const model::ZELK& zelk) {
    const std::string failure = fmt::format("Unable to record the install in {}", ops::kInstallRecordFile);
    step({.name = "Recording the install", .failure = failure, .spinner = false}, [&] {
        return ops::WriteInstallRecord({.version = ops::installerVersion(),
                                        .home = zelk.Home,
                                        .data = zelk.Data,
                                        .log = zelk.Log,
                                        .owner = zelk.Owner});
    });
}

void ForgetInstall() {
    if (Error err = ops::DeleteInstallRecord(); err.failed()) Log().LogWarning(err.text());
}

void RefuseAfterUnfinishedInstall() {
    Result<std::optional<ops::InstallRecord>> record = ops::ReadInstallRecord();
    if (record && !*record) return;
    if (record) {
        Log().Errorf("An earlier install of Zelk {} in {} did not finish", ops::PlainOrQuoted((*record)->version),
                     ops::PlainOrQuoted((*record)->home));
    } else {
        Log().Errorf("An earlier install of Zelk did not finish, and its record cannot be read: {}",
                     record.error().text());
    }
    Log().LogError(kStartAfresh);
    endProcess(1);
}

std::string UnfinishedInstallLine() {
    Result<std::optional<ops::InstallRecord>> record = ops::ReadInstallRecord();
    if (!record) return "Found an incomplete Zelk installation: its install did not finish\n";
    if (!*record) return "";
    return fmt::format("Found an incomplete Zelk installation in {}, version: {}: its install did not finish\n",
                       ops::PlainOrQuoted((*record)->home), ops::PlainOrQuoted((*record)->version));
}

void TakeUnfinishedInstall(model::ZELK& zelk) {
    Result<std::optional<ops::InstallRecord>> record = ops::ReadInstallRecord();
    if (!record) {
        Log().Warningf("An earlier install of Zelk did not finish, and its record cannot be read: {}",
                       record.error().text());
        return;
    }
    if (!*record) return;
    const ops::InstallRecord& found = **record;
    Log().Warningf("An earlier install of Zelk {} in {} did not finish; removing what it left",
                   ops::PlainOrQuoted(found.version), ops::PlainOrQuoted(found.home));
    if (zelk.Home.empty()) zelk.Home = found.home;
    if (zelk.Data.empty()) zelk.Data = found.data;
    if (zelk.Log.empty()) zelk.Log = found.log;
    if (zelk.Owner.empty() || zelk.Owner == "root") zelk.Owner = found.owner;
}

}  // namespace zelk::driver
