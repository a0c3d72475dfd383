/*
 * Stores the install record as key=value lines through WriteRecord and ReadRecord, and keeps the
 * begun steps as a bitset in InstallSteps, written as a comma list. A step's name is looked up by
 * its index in kStepNames, so that table must stay in InstallStep's order. Reading never fails
 * over content, only when the file cannot be read; it returns what it can with a fault.
 */
#include "ops/install_record.h"

#include <array>
#include <string_view>
#include <utility>

#include "ops/paths.h"
#include "ops/record_file.h"

namespace zelk::ops {

namespace {

// The steps' names in the record, in InstallStep's order.
constexpr std::array<std::string_view, 7> kStepNames = {"system", "owner",    "directories", "openjdk",
                                                        "nginx",  "rabbitmq", "services"};

// Names come out in enum order, comma-separated: kSystem and kOpenJDK give "system,openjdk"; an
// empty set gives "".
std::string StepsLine(const InstallSteps& steps) {
    std::string line;
    for (std::size_t i = 0; i < kStepNames.size(); ++i) {
        if (!steps.Has(static_cast<InstallStep>(i))) continue;
        if (!line.empty()) line += ',';
        line += kStepNames[i];
    }
    return line;
}

// The steps a "begun=" line names; the name that is not known when one is.
Result<InstallSteps> ParseSteps(std::string_view line) {
    // A trailing comma ends the loop cleanly, but a leading or doubled comma yields an empty name,
    // which fails as unknown. A repeated name just sets the same bit again.
    InstallSteps steps;
    while (!line.empty()) {
        const std::size_t comma = line.find(',');
        const std::string_view name = line.substr(0, comma);
        std::size_t i = 0;
        while (i < kStepNames.size() && kStepNames[i] != name) ++i;
        // The error holds only the unknown name; ReadInstallRecord adds the context.
        if (i == kStepNames.size()) return Error(std::string(name));
        steps.Add(static_cast<InstallStep>(i));
        line = comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
    }
    return steps;
}

}  // namespace

InstallSteps InstallSteps::All() {
    InstallSteps all;
    for (std::size_t i = 0; i < kStepNames.size(); ++i) all.Add(static_cast<InstallStep>(i));
    return all;
}

// Masks out kSystem: {system} alone gives false, any other step gives true.
bool InstallSteps::ChangedWhatRemoveTakesOff() const { return (bits_ & ~Bit(InstallStep::kSystem)) != 0; }

Error WriteInstallRecord(const InstallRecord& record) {
    return WriteRecord(kInstallRecordFile, {{"version", record.version},
                                            {"home", record.home},
                                            {"data", record.data},
                                            {"log", record.log},
                                            {"owner", record.owner},
                                            {"begun", StepsLine(record.begun)}});
}

Result<std::optional<InstallRecord>> ReadInstallRecord() {
    Result<std::optional<Properties>> file = ReadRecord(kInstallRecordFile);
    if (!file) return file.error();
    // No file is an empty optional, not an error.
    if (!*file) return std::optional<InstallRecord>();
    const Properties& lines = **file;
    InstallRecord record{lines.Get("version"), lines.Get("home"), lines.Get("data"), lines.Get("log"),
                         lines.Get("owner")};
    const std::string read = std::string("read ") + kInstallRecordFile;
    // Only a non-empty begun line replaces the default of all steps.
    if (const std::string begun = lines.Get("begun"); !begun.empty()) {
        Result<InstallSteps> steps = ParseSteps(begun);
        if (steps) {
            record.begun = *steps;
        } else {
            record.fault = read + ": an unknown step " + steps.error().text();
        }
    }
    // Checked after the steps, so a missing home line overrides an unknown-step fault.
    if (record.home.empty()) record.fault = read + ": no home line";
    return std::optional(std::move(record));
}

Error DeleteInstallRecord() { return DeleteRecord(kInstallRecordFile); }

}  // namespace zelk::ops
