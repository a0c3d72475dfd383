/*
 * Switch definitions are stored as Flag records pointing at the caller's variables. Parse walks
 * the arguments and writes values through those pointers. Help builds the name-sorted listing that
 * is shown on request and after every refusal. A definition writes its default into the target at
 * once, so a variable keeps its default unless Parse sets it.
 */
#include "driver/flag_set.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "ops/quote.h"

namespace zelk::driver {

namespace {

// Only the twelve spellings listed count. Anything else, such as "yes" or "", gives nullopt, and
// Parse refuses it.
std::optional<bool> ParseBool(std::string_view text) {
    for (std::string_view word : {"1", "t", "T", "true", "True", "TRUE"}) {
        if (text == word) return true;
    }
    for (std::string_view word : {"0", "f", "F", "false", "False", "FALSE"}) {
        if (text == word) return false;
    }
    return std::nullopt;
}

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

void FlagSet::BoolVar(bool& target, std::string name, bool value, std::string help) {
    target = value;
    // A false default gets empty default text, so the listing shows no default for it.
    flags_.push_back({std::move(name), std::move(help), value ? "true" : "", &target, nullptr});
}

void FlagSet::StringVar(std::string& target, std::string name, std::string value, std::string help,
                        DefaultShown shown) {
    std::string default_text;
    // An empty default shows nothing; kHidden shows "[not shown]" in place of the value.
    if (!value.empty()) default_text = shown == DefaultShown::kYes ? ops::Quote(value) : "[not shown]";
    target = std::move(value);
    flags_.push_back({std::move(name), std::move(help), std::move(default_text), nullptr, &target});
}

void FlagSet::SetHelp(std::string text) {
    help_ = std::move(text);
    custom_help_ = true;
}

std::string FlagSet::Help() const {
    if (custom_help_) return help_;
    std::vector<const Flag*> sorted;
    for (const auto& flag : flags_) sorted.push_back(&flag);
    std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });

    std::string out = fmt::format("Usage of {}:\n", name_);
    for (const Flag* flag : sorted) {
        std::string line = "  -" + flag->name;
        if (flag->textTarget) line += " string";
        // A one-letter boolean keeps its help on the same line.
        line += line.size() <= 4 ? "\t" : "\n    \t";
        std::string help = flag->help;
        // Each continuation line of the help gets the same indent. Adding 6, the length of the
        // replacement, moves pos past the inserted newline so it is not found again.
        for (std::size_t pos = 0; (pos = help.find('\n', pos)) != std::string::npos; pos += 6) {
            help.replace(pos, 1, "\n    \t");
        }
        line += help;
        if (!flag->defaultText.empty()) line += fmt::format(" (default {})", flag->defaultText);
        out += line;
        out += '\n';
    }
    return out;
}

const FlagSet::Flag* FlagSet::Find(std::string_view name) const {
    for (const auto& flag : flags_) {
        if (flag.name == name) return &flag;
    }
    return nullptr;
}

ParseResult FlagSet::Refuse(std::string message) const {
    ParseResult result;
    result.status = 2;
    result.output = std::move(message);
    result.output += '\n';
    result.output += Help();
    return result;
}

ParseResult FlagSet::Parse(const std::vector<std::string>& args) {
    std::size_t next = 0;
    while (next < args.size()) {
        const std::string& arg = args[next];
        // A lone "-" or any argument that does not start with a dash ends the switches, and it
        // stays in the returned args.
        if (arg.size() < 2 || arg[0] != '-') break;
        std::size_t dashes = arg[1] == '-' ? 2 : 1;
        if (arg == "--") {
            ++next;
            break;
        }
        std::string name = arg.substr(dashes);
        // Three dashes, as in "---x", or a name starting with "=", as in "-=x", is refused as bad
        // syntax.
        if (name.empty() || name[0] == '-' || name[0] == '=') return Refuse("bad flag syntax: " + arg);
        ++next;

        std::optional<std::string> value;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }

        const Flag* flag = Find(name);
        if (!flag) {
            // -h and -help mean a help request only when no switch of that name is defined. They
            // return status 2 with the help alone and no error line.
            if (name == "h" || name == "help") {
                ParseResult help;
                help.status = 2;
                help.output = Help();
                return help;
            }
            return Refuse("flag provided but not defined: -" + name);
        }

        if (flag->boolTarget) {
            if (!value) {
                *flag->boolTarget = true;
            } else if (auto parsed = ParseBool(*value)) {
                *flag->boolTarget = *parsed;
            } else {
                return Refuse(fmt::format("invalid boolean value {} for -{}: parse error", ops::Quote(*value), name));
            }
        } else {
            if (!value) {
                if (next == args.size()) return Refuse("flag needs an argument: -" + name);
                // Without "=", a text switch takes the next argument even when it starts with a
                // dash: "-home -x" sets home to "-x".
                value = args[next++];
            }
            *flag->textTarget = *value;
        }
    }
    ParseResult result;
    // next counts every argument consumed, including a "--", so only the arguments after it are
    // returned.
    result.args.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
    return result;
}

}  // namespace zelk::driver
