#include "ops/console.h"

#include <csignal>

namespace zelk::ops {

void WriteToConsole(std::FILE* stream, std::string_view text) {
    // A failed write leaves an error flag on the stream and nothing else:
    // there is nowhere left to report it.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void Print(std::string_view text) { WriteToConsole(stdout, text); }

void IgnoreLostConsole() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
}

}  // namespace zelk::ops
