#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ops/logger.h"

namespace zelk::test {

// Captures what the standard logger writes while alive, as "level: message"
// lines ("error: Unable to ..."), and restores the starting set-up after.
class LogCapture {
  public:
    explicit LogCapture(ops::Level level = ops::Level::kDebug);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return *lines_; }
    void Clear() { lines_->clear(); }

  private:
    std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace zelk::test
