#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/error.h"
#include "model/result.h"

namespace zelk::ops {

// The steps of an install that change the host, in the order they run. The
// base packages of the system step are the host's to keep: nothing takes
// them off, so an install that got no further left nothing to remove.
enum class InstallStep : std::uint8_t { kSystem, kOwner, kDirectories, kOpenJDK, kNginx, kRabbitMQ, kServices };

// A set of install steps.
class InstallSteps {
  public:
    static InstallSteps All();
    bool Has(InstallStep step) const { return (bits_ & Bit(step)) != 0; }
    void Add(InstallStep step) { bits_ |= Bit(step); }
    // Whether a step that remove takes off is among them.
    bool ChangedWhatRemoveTakesOff() const;
    bool operator==(const InstallSteps&) const = default;

  private:
    static unsigned Bit(InstallStep step) { return 1U << static_cast<unsigned>(step); }
    unsigned bits_ = 0;
};

// An install under way: written before the install's first change to the
// host, written again as each step that changes it begins, and deleted when
// it has ended well. While it is there, the installation is incomplete,
// whatever else the host shows (a version file written before a later step
// failed), and the record says where its parts are and how far it got, for
// remove to take off what it began and nothing else.
struct InstallRecord {
    std::string version;
    std::string home;
    std::string data;
    std::string log;
    std::string owner;
    // A record of an earlier release has no steps line: it began them all.
    InstallSteps begun = InstallSteps::All();
    // What makes the record unusable as a whole ("no home line"); "" when
    // nothing does. The other fields hold what could be read.
    std::string fault;
};

// Writes the record to kInstallRecordFile as "version=", "home=", "data=",
// "log=", "owner=" and "begun=" lines, the last naming the steps begun
// ("system,owner,directories"; see WriteRecord).
Error WriteInstallRecord(const InstallRecord& record);

// The record; none when there is no file. A file that cannot be read is the
// error; one without its home line, or naming a step that is not known, is
// returned with its fault ("read <path>: no home line").
Result<std::optional<InstallRecord>> ReadInstallRecord();

// Deletes the record; no file is no failure.
Error DeleteInstallRecord();

}  // namespace zelk::ops
