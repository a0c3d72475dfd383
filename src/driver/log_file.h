#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "driver/switches.h"
#include "model/zelk.h"
#include "ops/log_formatter.h"
#include "ops/logger.h"

namespace zelk::driver {

// Copies every error, warning, info and debug line of the run into the run
// log file. Each line opens the file for appending (creating it with mode
// 0666 less the file-creation mask), writes and closes it, so whatever ends
// the run, every line logged so far is on disk. The file comes into being
// with its first line.
class LogFileHook final : public ops::LogHook {
  public:
    // console: where the one warning goes when the file cannot be written.
    explicit LogFileHook(std::string path, ops::LogWriter console = ops::StreamWriter(stdout));

    std::vector<ops::Level> Levels() const override;
    // The first line that cannot be written (a read-only package directory,
    // a full disk) ends the run log: one warning on the console names the
    // working directory and why, the failure is kept for the final copy, and
    // later lines go to the console alone. No failure is returned, so the
    // console carries the run without a report per line.
    Error Fire(const ops::LogEntry& entry) override;

  private:
    Error Append(const ops::LogEntry& entry) const;
    void GiveUp(const ops::LogEntry& entry, const Error& failure);

    std::string path_;
    ops::LogWriter console_;
    ops::ZELKLogFormatter formatter_;
    bool given_up_ = false;
};

// The layout of run log and backup directory names' times.
inline constexpr std::string_view kTimeStampLayout = "2006-01-02-15.04.05";

// time in local time as 2006-01-02-15.04.05.
std::string TimeStamp(std::chrono::system_clock::time_point time);

// Whether text has the layout of TimeStamp: a digit wherever the layout has
// one, and its "-" and "." in their places.
bool IsTimeStamp(std::string_view text);

// The run log file's name: prefix, the local time as 2006-01-02-15.04.05,
// and ".log"; relative, so it lands in the working directory.
std::string logFileName(std::string_view prefix, std::chrono::system_clock::time_point time);

// Attaches a log-file hook for a file named by prefix and the current time,
// and returns the name.
std::string setLogToFile(std::string_view prefix, ops::Logger& logger = ops::standardLogger());

// After an install or upgrade, copies the run log file (logFileName of the
// run values) into the product's log directory zelk.Log under the same name,
// logging "Copy" and "  To" first; a failure is only logged. The copy is
// made below the log directory (ops::CopyFile), which the product user owns.
// Nothing is copied after a remove, or when the destination is the run log
// file itself (the log directory is the working directory). Without a log
// directory, or without a run log file (it could not be made), a warning
// names the cause and nothing is copied.
void copyLogFile(CommandNumber command, const model::ZELK& zelk);

}  // namespace zelk::driver
