#pragma once

#include <string>

#include "model/error.h"
#include "ops/paths.h"

namespace zelk::ops {

// The product info file's record: the installation and device identifiers
// and the administrator's telemetry consent, kept from one run to the next.
struct ZelkInfo {
    std::string ZelkUid;         // "zelk_uid"
    std::string DeviceUid;       // "device_uid"
    bool SendTelemetry = false;  // "send_telemetry"
};

// The start-up step: loads the product info file into the run values, or,
// when there is none, makes new identifiers with the consent off (nothing is
// written until SaveZelkInfo); then makes the telemetry client. A file that
// exists but cannot be loaded is returned as the error, whose text is the
// whole line to report ("Failed to load Zelk info file. Error: ..."); the
// caller ends the run with status 1.
Error StartProductInfo();

// The record as far as it loaded, beside the failure: a value of the wrong
// type fails the load, yet the other fields are still filled.
struct LoadedZelkInfo {
    ZelkInfo info;
    Error error;
};

// Reads and decodes the product info file; a symbolic link at its name, or
// a file larger than 4 KiB, is refused. Keys match exactly or else regardless of letter case; other keys
// are ignored; null leaves a field as it is. A value of the wrong type is an
// error, the other fields still load.
LoadedZelkInfo loadZelkInfo();

// A new installation identifier from the system's uuidgen; "" on failure.
std::string generateUuid();

// Writes the run's identifiers and consent to the product info file,
// creating its directory (0700) when missing. The bytes go to a temporary
// file in that directory, which then replaces the old file whole and takes
// its mode and owner (a new file gets 0666 less the file-creation mask); a
// failed save leaves the old file as it was. The directory is the product
// user's: a symbolic link at the file's name is replaced as a name, never
// written through (ops::ReplaceFileBelow).
Error SaveZelkInfo();

}  // namespace zelk::ops
