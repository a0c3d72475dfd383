/*
 * Keeps a record file of an install in progress, so that a run cut short leaves a trace that later
 * runs can act on. RecordInstall writes the file once the owner is recorded and keeps a copy in
 * g_recording. BeginInstallStep rewrites it to add each step as it is begun, and ForgetInstall
 * drops the copy and deletes the file. Later runs read it back: RefuseAfterUnfinishedInstall ends
 * the run and UnfinishedInstallLine reports it. For a removal, TakeUnfinishedInstall narrows what
 * to take off and ForgetUnfinishedInstall then drops the record.
 */
#include "driver/unfinished_install.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "driver/end_process.h"
#include "driver/step.h"
#include "ops/installer_version.h"
#include "ops/logger.h"
#include "ops/owner_record.h"
#include "ops/paths.h"
#include "ops/quote.h"

namespace zelk::driver {

namespace {

ops::Logger& Log() { return ops::standardLogger(); }

constexpr const char* kStartAfresh =
    "To take off what it left and install afresh:\n"
    "    ./installer remove\n"
    "    ./installer install";

// The record of this run's install, from its writing on; none in any other
// run. The flows run on the main thread alone.
std::optional<ops::InstallRecord> g_recording;

// The steps remove takes off, as its warning names what was never reached.
struct StepName {
    ops::InstallStep step;
    std::string_view name;
};
constexpr std::array<StepName, 6> kRemovedSteps = {{
    {ops::InstallStep::kOwner, "the owner account"},
    {ops::InstallStep::kDirectories, "the Zelk directories and environment lines"},
    {ops::InstallStep::kOpenJDK, "OpenJDK"},
    {ops::InstallStep::kNginx, "NGINX"},
    {ops::InstallStep::kRabbitMQ, "RabbitMQ and Erlang"},
    {ops::InstallStep::kServices, "the Zelk services"},
}};

// A record that holds up the runs after it: one that cannot be read whole,
// or of an install that changed what remove takes off.
bool HoldsUp(const ops::InstallRecord& record) {
    // A readable record whose begun steps change nothing that remove takes off does not hold up,
    // so later runs pass over it.
    return !record.fault.empty() || record.begun.ChangedWhatRemoveTakesOff();
}

}  // namespace

void RecordInstall(const model::ZELK& zelk) {
    const std::string failure = fmt::format("Unable to record the install in {}", ops::kInstallRecordFile);
    // If this step fails, the run ends with a message naming the record file, and g_recording is
    // never set.
    step({.name = "Recording the install", .failure = failure, .spinner = false}, [&] {
        // Whoever reads the install's record learns the owner; the owner
        // record must then say whether the installer made the account.
        if (Error err = ops::RecordOwnerFound(zelk.Owner); err.failed()) return err;
        ops::InstallRecord record{.version = ops::installerVersion(),
                                  .home = zelk.Home,
                                  .data = zelk.Data,
                                  .log = zelk.Log,
                                  .owner = zelk.Owner,
                                  .begun = {}};
        // kSystem is marked before the first write, so the first record on disk already names that
        // step.
        record.begun.Add(ops::InstallStep::kSystem);
        if (Error err = ops::WriteInstallRecord(record); err.failed()) return err;
        g_recording = std::move(record);
        return Error();
    });
}

Error BeginInstallStep(ops::InstallStep step) {
    // There is nothing to write in a run that made no record, and no rewrite for a step already
    // begun.
    if (!g_recording || g_recording->begun.Has(step)) return Error();
    // The work is done on a copy, so g_recording changes only once the file holds the new step; a
    // failed write leaves both as they were.
    ops::InstallRecord record = *g_recording;
    record.begun.Add(step);
    if (Error err = ops::WriteInstallRecord(record); err.failed()) return err;
    g_recording = std::move(record);
    return Error();
}

void ForgetInstall() {
    // The copy is dropped first, so later BeginInstallStep calls write nothing even when the
    // delete fails; that failure only gets a warning.
    g_recording.reset();
    if (Error err = ops::DeleteInstallRecord(); err.failed()) Log().LogWarning(err.text());
}

void RefuseAfterUnfinishedInstall() {
    Result<std::optional<ops::InstallRecord>> record = ops::ReadInstallRecord();
    // The function returns when the record reads and is either absent or does not hold up. An
    // unreadable file or a faulty record gets the first message; any other record gets its version
    // and home.
    if (record && (!*record || !HoldsUp(**record))) return;
    if (!record || !(*record)->fault.empty()) {
        Log().Errorf("An earlier install of Zelk did not finish, and its record cannot be read: {}",
                     record ? (*record)->fault : record.error().text());
    } else {
        Log().Errorf("An earlier install of Zelk {} in {} did not finish", ops::PlainOrQuoted((*record)->version),
                     ops::PlainOrQuoted((*record)->home));
    }
    Log().LogError(kStartAfresh);
    endProcess(1);
}

std::string UnfinishedInstallLine() {
    Result<std::optional<ops::InstallRecord>> record = ops::ReadInstallRecord();
    // The test is the same as RefuseAfterUnfinishedInstall's, and the line returned carries its
    // own newline.
    if (record && (!*record || !HoldsUp(**record))) return "";
    if (!record || !(*record)->fault.empty()) {
        return "Found an incomplete Zelk installation: its install did not finish\n";
    }
    return fmt::format("Found an incomplete Zelk installation in {}, version: {}: its install did not finish\n",
                       ops::PlainOrQuoted((*record)->home), ops::PlainOrQuoted((*record)->version));
}

InstallLeft TakeUnfinishedInstall(model::ZELK& zelk) {
    Result<std::optional<ops::InstallRecord>> record = ops::ReadInstallRecord();
    if (!record) {
        Log().Warningf("An earlier install of Zelk did not finish, and its record cannot be read: {}",
                       record.error().text());
        // zelk is left as given. Because recorded is set with the read error as its fault,
        // ForgetUnfinishedInstall will later delete the file.
        return {.recorded = true, .fault = record.error().text()};
    }
    if (!*record) return {};
    const ops::InstallRecord& found = **record;
    if (!found.fault.empty()) {
        Log().Warningf(
            "An earlier install of Zelk did not finish, and its record cannot be read whole: {}; removing "
            "what it names",
            found.fault);
    } else {
        Log().Warningf("An earlier install of Zelk {} in {} did not finish; removing what it left",
                       ops::PlainOrQuoted(found.version), ops::PlainOrQuoted(found.home));
    }
    // Values the caller gave take precedence; empty ones, and an owner of "root", are taken from
    // the record instead.
    if (zelk.Home.empty()) zelk.Home = found.home;
    if (zelk.Data.empty()) zelk.Data = found.data;
    if (zelk.Log.empty()) zelk.Log = found.log;
    if (zelk.Owner.empty() || zelk.Owner == "root") zelk.Owner = found.owner;

    // What the install never began is the host's as it was: not a part of
    // the installation to take off.
    if (!found.begun.Has(ops::InstallStep::kOwner)) zelk.Owner.clear();
    // Clearing these leaves the removal nothing of them to touch, even where the caller named
    // them.
    if (!found.begun.Has(ops::InstallStep::kDirectories)) zelk.Home = zelk.Data = zelk.Log = "";
    std::string left;
    // For example, a record whose begun holds only kSystem and kOwner gives a list of the
    // directories, OpenJDK, NGINX, RabbitMQ and Erlang, and the Zelk services, in that order.
    for (const StepName& step : kRemovedSteps) {
        if (found.begun.Has(step.step)) continue;
        if (!left.empty()) left += ", ";
        left += step.name;
    }
    if (!left.empty()) Log().Warningf("Left as they are, as the install did not reach them: {}", left);
    return {.begun = found.begun, .recorded = true, .fault = found.fault};
}

void ForgetUnfinishedInstall(const InstallLeft& left, bool homeGone) {
    // Nothing is done when no record was found. A readable record is deleted only with homeGone,
    // while a faulty one is deleted in any case and the deletion is noted in a warning.
    if (!left.recorded || (left.fault.empty() && !homeGone)) return;
    if (Error err = ops::DeleteInstallRecord(); err.failed()) {
        Log().LogWarning(err.text());
    } else if (!left.fault.empty()) {
        Log().Warningf("Deleted the install record {}, which could not be read whole", ops::kInstallRecordFile);
    }
}

}  // namespace zelk::driver
