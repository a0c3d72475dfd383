/*
 * Redirects the process-wide standard logger into an in-memory list while a LogCapture lives,
 * using a formatter that writes "level: message". The destructor sets the logger back to
 * TextFormatter, a stderr writer and the info level.
 */
#include "support/log_capture.h"

#include <cstdio>

namespace zelk::test {

namespace {

class LevelMessageFormatter final : public ops::LogFormatter {
  public:
    void Format(const ops::LogEntry& entry, std::string& out) const override {
        out += ops::LevelName(entry.level);
        out += ": ";
        out += entry.message;
    }
};

}  // namespace

LogCapture::LogCapture(ops::Level level) {
    auto& logger = ops::standardLogger();
    logger.SetFormatter(std::make_shared<LevelMessageFormatter>());
    // The lambda holds its own copy of the shared pointer, so the vector stays valid for as long
    // as the logger keeps the writer.
    logger.SetWriter([lines = lines_](std::string_view line) { lines->emplace_back(line); });
    logger.SetLevel(level);
}

LogCapture::~LogCapture() {
    auto& logger = ops::standardLogger();
    logger.SetFormatter(std::make_shared<ops::TextFormatter>());
    logger.SetWriter(ops::StreamWriter(stderr));
    logger.SetLevel(ops::Level::kInfo);
}

}  // namespace zelk::test
