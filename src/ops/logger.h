#pragma once

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/error.h"

namespace zelk::ops {

// Log levels, most severe first. The installer logs only error to debug.
enum class Level : unsigned { kPanic = 0, kFatal = 1, kError = 2, kWarning = 3, kInfo = 4, kDebug = 5, kTrace = 6 };

struct LogEntry {
    unsigned level = 0;  // a Level; any other number prints as unknown
    std::chrono::system_clock::time_point time;
    std::string message;
};

class LogFormatter {
  public:
    virtual ~LogFormatter() = default;
    // Appends the finished line to out: the logger hands in its reused
    // buffer for the console, the log-file hook a fresh one per line.
    virtual void Format(const LogEntry& entry, std::string& out) const = 0;
};

// Receives the entries of its levels that pass the logger's level, before
// the console line is written. A failure is reported on standard error.
class LogHook {
  public:
    virtual ~LogHook() = default;
    virtual std::vector<Level> Levels() const = 0;
    virtual Error Fire(const LogEntry& entry) = 0;
};

// Where the logger writes finished lines.
using LogWriter = std::function<void(std::string_view)>;

// Writes each line to a stdio stream (ops/console.h): one write, flushed, and
// no failure when the console is gone.
LogWriter StreamWriter(std::FILE* stream);

// The process-wide levelled logger: one writer, one formatter, hooks per
// level. An entry goes out when its level is at most the logger's level.
class Logger {
  public:
    Logger();

    void SetWriter(LogWriter writer);
    void SetFormatter(std::shared_ptr<const LogFormatter> formatter);
    void SetLevel(Level level);
    Level GetLevel() const;
    void AddHook(std::shared_ptr<LogHook> hook);

    void Log(Level level, std::string message);

    // One entry of a level: LogError(text) for a text as it stands,
    // Errorf(format, args...) for one made with {fmt}.
    void LogError(std::string message) { Log(Level::kError, std::move(message)); }
    void LogWarning(std::string message) { Log(Level::kWarning, std::move(message)); }
    void LogInfo(std::string message) { Log(Level::kInfo, std::move(message)); }
    void LogDebug(std::string message) { Log(Level::kDebug, std::move(message)); }

    template <typename... Args>
    void Errorf(fmt::format_string<Args...> format, Args&&... args) {
        Log(Level::kError, fmt::format(format, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void Warningf(fmt::format_string<Args...> format, Args&&... args) {
        Log(Level::kWarning, fmt::format(format, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void Infof(fmt::format_string<Args...> format, Args&&... args) {
        Log(Level::kInfo, fmt::format(format, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void Debugf(fmt::format_string<Args...> format, Args&&... args) {
        Log(Level::kDebug, fmt::format(format, std::forward<Args>(args)...));
    }

  private:
    mutable std::mutex mutex_;
    LogWriter writer_;
    std::shared_ptr<const LogFormatter> formatter_;
    Level level_ = Level::kInfo;
    std::vector<std::shared_ptr<LogHook>> hooks_;
    std::string buffer_;
};

// The one logger of the process. It starts writing to standard error in the
// plain text layout at level info; the driver's start-up gives it the console
// and the product's line format.
Logger& standardLogger();

// The starting layout, used before the driver's start-up: time="..."
// level=... msg=... on one line.
class TextFormatter final : public LogFormatter {
  public:
    void Format(const LogEntry& entry, std::string& out) const override;
};

// Lower-case name of a level: "panic" ... "trace", "unknown" for others.
std::string_view LevelName(unsigned level);

}  // namespace zelk::ops
