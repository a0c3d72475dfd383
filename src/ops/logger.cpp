/*
 * Implements the process-wide logger. Every setter, the getter and Log take the one mutex, so a
 * change of settings and an entry never interleave. Log drops entries beyond the level, offers
 * each entry to every hook that lists its level, then formats it into the shared buffer_ and hands
 * it to the writer. TextFormatter gives the starting key=value layout, and LevelName turns level
 * numbers into words.
 */
#include "ops/logger.h"

#include <fmt/chrono.h>

#include <algorithm>
#include <cstdio>

#include "ops/ascii.h"
#include "ops/console.h"
#include "ops/local_time.h"
#include "ops/quote.h"

namespace zelk::ops {

std::string_view LevelName(unsigned level) {
    static constexpr std::string_view kNames[] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};
    // The level indexes the table: 2 gives "error", and 7 or more gives "unknown".
    return level < std::size(kNames) ? kNames[level] : "unknown";
}

LogWriter StreamWriter(std::FILE* stream) {
    // The writer holds the stream pointer, so the stream must outlive it.
    return [stream](std::string_view line) { WriteToConsole(stream, line); };
}

Logger::Logger() : writer_(StreamWriter(stderr)), formatter_(std::make_shared<TextFormatter>()) {}

void Logger::SetWriter(LogWriter writer) {
    std::lock_guard lock(mutex_);
    writer_ = std::move(writer);
}

void Logger::SetFormatter(std::shared_ptr<const LogFormatter> formatter) {
    std::lock_guard lock(mutex_);
    formatter_ = std::move(formatter);
}

void Logger::SetLevel(Level level) {
    std::lock_guard lock(mutex_);
    level_ = level;
}

Level Logger::GetLevel() const {
    std::lock_guard lock(mutex_);
    return level_;
}

void Logger::AddHook(std::shared_ptr<LogHook> hook) {
    std::lock_guard lock(mutex_);
    hooks_.push_back(std::move(hook));
}

void Logger::Log(Level level, std::string message) {
    std::lock_guard lock(mutex_);
    // Higher numbers are less severe: at level info (4), debug (5) is dropped and error (2)
    // passes.
    if (static_cast<unsigned>(level) > static_cast<unsigned>(level_)) return;
    LogEntry entry{static_cast<unsigned>(level), std::chrono::system_clock::now(), std::move(message)};

    for (const auto& hook : hooks_) {
        auto levels = hook->Levels();
        // A hook whose Levels does not list the entry's level is skipped.
        if (std::find(levels.begin(), levels.end(), level) == levels.end()) continue;
        if (Error err = hook->Fire(entry); err.failed()) {
            // This goes straight to stderr: mutex_ is held, and calling Log again on the
            // non-recursive std::mutex would deadlock.
            std::fprintf(stderr, "Failed to fire hook: %s\n", err.text().c_str());
        }
    }

    // buffer_ is reused for each entry under the lock; Format appends, so it must be cleared
    // first.
    buffer_.clear();
    formatter_->Format(entry, buffer_);
    writer_(buffer_);
}

Logger& standardLogger() {
    static Logger logger;
    return logger;
}

namespace {

// Quotes a value only when it holds more than plain word characters.
std::string MaybeQuote(std::string_view value) {
    // An empty message fails the plain test and is quoted, so msg= never stands bare.
    bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return IsAsciiAlnum(c) || std::string_view("-._/@^+").find(c) != std::string_view::npos;
    });
    return plain ? std::string(value) : Quote(value);
}

}  // namespace

void TextFormatter::Format(const LogEntry& entry, std::string& out) const {
    std::string time =
        fmt::format("{:%Y-%m-%dT%H:%M:%S%z}", LocalTime(std::chrono::system_clock::to_time_t(entry.time)));
    // RFC 3339 writes the zone as +hh:mm, or Z for UTC.
    if (time.ends_with("+0000")) {
        // %z gives "+hhmm"; a zero offset becomes "Z", as RFC 3339 writes UTC.
        time.replace(time.size() - 5, 5, "Z");
    } else {
        // A colon goes before the last two digits: "+0530" becomes "+05:30".
        time.insert(time.size() - 2, ":");
    }
    fmt::format_to(std::back_inserter(out), "time=\"{}\" level={} msg={}\n", time, LevelName(entry.level),
                   MaybeQuote(entry.message));
}

}  // namespace zelk::ops
