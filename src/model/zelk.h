#pragma once

#include <string>
#include <vector>

namespace zelk::model {

// The product installation: where it lives, who owns it, the portal
// administrator, and which service and tool archives go in.
struct ZELK {
    std::string Home;
    std::string Data;
    std::string Log;
    std::string Owner;
    std::string Username;
    std::string Password;
    std::vector<std::string> LauncherServices;  // artifact names
    std::vector<std::string> Tools;             // artifact names

    bool operator==(const ZELK&) const = default;
};

}  // namespace zelk::model
