#pragma once

#include <string>
#include <utility>

namespace zelk {

// The failure of an operation, handed back to the caller beside any result.
// A default-constructed Error means success; the caller decides whether a
// failure ends the run, so nothing below the driver throws or exits.
class [[nodiscard]] Error {
  public:
    Error() = default;
    explicit Error(std::string text) : text_(std::move(text)), failed_(true) {}

    // Named rather than a conversion to bool: a Result and the helpers that
    // return bool are true on success.
    bool failed() const { return failed_; }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    bool failed_ = false;
};

}  // namespace zelk
