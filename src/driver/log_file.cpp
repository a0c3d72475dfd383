/*
 * Writes the run log beside the installer and hands it to the product at the end. A hook appends
 * each entry to a file named by a prefix and the local time. Its first write failure switches it
 * off for good, warns once on the console and is kept through SetLogFileFailure. After an install
 * or upgrade, copyLogFile copies the file into the product's log directory, or warns why not,
 * naming that kept failure when the file was never made.
 */
#include "driver/log_file.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "driver/current_run.h"
#include "ops/ascii.h"
#include "ops/fd_io.h"
#include "ops/file_below.h"
#include "ops/files.h"
#include "ops/local_time.h"
#include "ops/os_error.h"
#include "ops/paths.h"
#include "ops/quote.h"
#include "ops/unique_fd.h"

namespace zelk::driver {

LogFileHook::LogFileHook(std::string path, ops::LogWriter console)
    : path_(std::move(path)), console_(std::move(console)) {}

std::vector<ops::Level> LogFileHook::Levels() const {
    return {ops::Level::kError, ops::Level::kWarning, ops::Level::kInfo, ops::Level::kDebug};
}

Error LogFileHook::Fire(const ops::LogEntry& entry) {
    // Once given up, every later entry is dropped here, so at most one console warning is printed.
    if (given_up_) return {};
    if (Error err = Append(entry); err.failed()) GiveUp(entry, err);
    return {};
}

Error LogFileHook::Append(const ops::LogEntry& entry) const {
    // Appended in place: the run log is no configuration that a torn last
    // line could break, and replacing it whole per line would copy it each time.
    ops::UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    // errno is read right after the failed open, before any other call can change it.
    if (!fd) return ops::PathError("open", path_, errno);
    std::string line;
    formatter_.Format(entry, line);
    if (int err = ops::WriteAll(fd.get(), line)) return ops::PathError("write", path_, err);
    // Close is checked as well, since a delayed write error can surface only when the descriptor
    // is closed.
    if (int err = fd.Close()) return ops::PathError("close", path_, err);
    return {};
}

void LogFileHook::GiveUp(const ops::LogEntry& entry, const Error& failure) {
    given_up_ = true;
    // The final copy names the first failure when there is no file to copy.
    if (!logFileFailure().failed()) SetLogFileFailure(failure);
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::current_path(ec);
    std::string line;
    // The warning reuses the failing entry's time, and falls back to the words "the working
    // directory" when the current path cannot be found.
    formatter_.Format(
        {static_cast<unsigned>(ops::Level::kWarning), entry.time,
         fmt::format("The run log cannot be kept in {}: {}",
                     ec ? std::string("the working directory") : ops::PlainOrQuoted(dir.string()), failure.text())},
        line);
    console_(line);
}

std::string TimeStamp(std::chrono::system_clock::time_point time) {
    return fmt::format("{:%Y-%m-%d-%H.%M.%S}", ops::LocalTime(std::chrono::system_clock::to_time_t(time)));
}

bool IsTimeStamp(std::string_view text) {
    // Each layout digit accepts any digit, so the layout itself and "0000-00-00-00.00.00" both
    // match, while text of any other length fails at once.
    return text.size() == kTimeStampLayout.size() &&
           std::equal(kTimeStampLayout.begin(), kTimeStampLayout.end(), text.begin(), [](char layout, char c) {
               return ops::IsAsciiDigit(layout) ? ops::IsAsciiDigit(c) : c == layout;
           });
}

std::string logFileName(std::string_view prefix, std::chrono::system_clock::time_point time) {
    return fmt::format("{}{}.log", prefix, TimeStamp(time));
}

std::string setLogToFile(std::string_view prefix, ops::Logger& logger) {
    // The time is read once here, so the returned name and the hook's file are the same.
    std::string name = logFileName(prefix, std::chrono::system_clock::now());
    logger.AddHook(std::make_shared<LogFileHook>(name));
    return name;
}

void copyLogFile(CommandNumber command, const model::ZELK& zelk) {
    if (command == CommandNumber::kRemove) return;
    auto& log = ops::standardLogger();
    const std::string& name = logFileName();
    if (zelk.Log.empty()) {
        log.Warningf("The run log file {} was not copied: the log directory is not known (no NRVL_LOG in {})", name,
                     ops::kEnvironmentFile);
        return;
    }
    if (logDirectoryLeftOut() || !ops::PathExists(zelk.Log)) {
        log.Warningf("The run log file {} was not copied: the log directory {} is not there", name, zelk.Log);
        return;
    }
    // A missing file means no line was ever written to it; the failure GiveUp kept, when there is
    // one, tells why.
    if (!ops::PathExists(name)) {
        const Error& failure = logFileFailure();
        log.Warningf("The run log file {} was not copied to {}: it could not be made in the working directory{}", name,
                     zelk.Log, failure.failed() ? ": " + failure.text() : "");
        return;
    }
    // Copying the file onto itself would only report it as copied.
    if (ops::SameFile(".", zelk.Log)) return;
    // The log directory is the product user's: the copy goes in from it down.
    (void)ops::CopyFile({".", name}, {zelk.Log, name}, {});  // logged; the run ends well
}

}  // namespace zelk::driver
