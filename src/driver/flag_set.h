#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk::driver {

// What parsing a switch set left for the caller. The parser never ends the
// process itself: on a refusal or a help request it hands back status 2 and
// the text for standard error, and the driver ends the run.
struct ParseResult {
    std::vector<std::string> args;  // the arguments after the switches
    int status = 0;                 // 0 parsed; 2 help asked for or a switch refused
    std::string output;             // for standard error when status is 2: the error line (not for help), the help

    bool ok() const { return status == 0; }
};

// How the help listing shows a text switch's default.
enum class DefaultShown { kYes, kHidden };

// A set of switches with the installer's command-line syntax, which scripts
// that run it rely on: one or two dashes; a text switch takes "=value" or the next
// argument; a boolean switch stands alone or takes "=value" (1, 0, t, f,
// true, false in lower, capitalised or upper case); the last of repeated
// switches wins; parsing stops at the first argument that is not a switch,
// at a lone "-", or after "--".
//
// A switch writes straight into the variable it was defined with, which
// therefore must outlive the set; two names may share one variable.
class FlagSet {
  public:
    explicit FlagSet(std::string name);
    FlagSet(const FlagSet&) = delete;
    FlagSet& operator=(const FlagSet&) = delete;

    void BoolVar(bool& target, std::string name, bool value, std::string help);
    void StringVar(std::string& target, std::string name, std::string value, std::string help,
                   DefaultShown shown = DefaultShown::kYes);

    // Replaces the switch listing as the set's help.
    void SetHelp(std::string text);
    // The set's help: the text given to SetHelp, else "Usage of <name>:"
    // and every switch in name order with its help text and any default
    // other than false or "".
    std::string Help() const;

    ParseResult Parse(const std::vector<std::string>& args);

  private:
    struct Flag {
        std::string name;
        std::string help;
        std::string defaultText;  // as the listing shows it
        bool* boolTarget = nullptr;
        std::string* textTarget = nullptr;
    };

    const Flag* Find(std::string_view name) const;
    ParseResult Refuse(std::string message) const;

    std::string name_;
    std::vector<Flag> flags_;
    std::string help_;
    bool custom_help_ = false;
};

}  // namespace zelk::driver
