// The template filler against a plain one. A template that does not parse is
// a programming fault (the filler stops the process), so only templates the
// plain filler takes are handed over; the data's values come from the input
// too and are never filled in again.
#include <map>
#include <optional>

#include "fuzz_support.h"
#include "ops/template.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::string> Fill(std::string_view text, const std::map<std::string, std::string>& data) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text.substr(pos, 2) != "{{") {
            out += text[pos++];
            continue;
        }
        const std::size_t close = text.find("}}", pos + 2);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view inside = text.substr(pos + 2, close - pos - 2);
        while (!inside.empty() && IsBlank(inside.front())) inside.remove_prefix(1);
        while (!inside.empty() && IsBlank(inside.back())) inside.remove_suffix(1);
        if (inside.size() < 2 || inside[0] != '.' || !IsLetter(inside[1])) return std::nullopt;
        const std::string name(inside.substr(1));
        for (char c : name) {
            if (!IsLetter(c) && !IsDigit(c)) return std::nullopt;
        }
        auto it = data.find(name);
        out += it != data.end() ? it->second : "<no value>";
        pos = close + 2;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk;
    const std::string_view input = fuzz::Text(data, size);
    const std::size_t cut = input.find('\0');
    const std::string_view text = input.substr(0, cut);
    const std::string value(cut == std::string_view::npos ? "" : input.substr(cut + 1));
    const std::map<std::string, std::string> values = {{"Name", value}, {"Again", "{{ .Name }}"}, {"E", ""}};
    const std::optional<std::string> want = Fill(text, values);
    if (want) FUZZ_CHECK(ops::Template(text, values) == *want);
    return 0;
}
