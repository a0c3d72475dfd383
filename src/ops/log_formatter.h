#pragma once

#include <string>

#include "ops/logger.h"

namespace zelk::ops {

// The product's log line, on the console and in the run log file alike:
// "%-5s[%s] %-44s " of the level word, the local time and the message, then
// a line feed. Widths count characters, not bytes.
class ZELKLogFormatter final : public LogFormatter {
  public:
    void Format(const LogEntry& entry, std::string& out) const override;
    // Appends the line, without its line feed, to buffer.
    static void print(std::string& buffer, const LogEntry& entry);
};

}  // namespace zelk::ops
