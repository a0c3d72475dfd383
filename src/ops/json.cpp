#include "ops/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "ops/utf8.h"

namespace zelk::ops {

namespace {

// The text with every byte that is not part of a UTF-8 character replaced
// by U+FFFD; valid text comes back unchanged.
std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Rune r = DecodeRune(text, pos);
        if (r.value == kReplacementChar && r.size == 1) {
            AppendUtf8(out, kReplacementChar);
        } else {
            out.append(text.substr(pos, r.size));
        }
        pos += r.size;
    }
    return out;
}

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string ParserReason(const char* what) {
    std::string_view text = what;
    if (text.starts_with("[json.exception.")) {
        std::size_t end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

// Deeper values are refused as they are read: copying, comparing and
// writing a value recurse once per level, and no file of ours comes near it.
constexpr int kMaxJsonDepth = 500;

// The code unit of the "\uXXXX" escape at text[pos], or -1 when there is none.
int EscapedUnit(std::string_view text, std::size_t pos) {
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
    int unit = 0;
    const char* digits = text.data() + pos + 2;
    auto [end, ec] = std::from_chars(digits, digits + 4, unit, 16);
    return ec == std::errc() && end == digits + 4 ? unit : -1;
}

Error SyntaxError(std::string_view text, std::size_t pos, std::string_view what) {
    const std::size_t newline = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    const std::size_t column = pos - (newline == std::string_view::npos ? 0 : newline + 1) + 1;
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n');
    return Error(fmt::format("parse error at line {}, column {}: {}", line, column, what));
}

// Readies text for the parser, which takes a NUL byte for the end of the
// text and refuses a lone surrogate escape ("\ud800") although it is valid
// JSON: such escapes become U+FFFD like any other broken character. A NUL
// outside a string, or nesting deeper than kMaxJsonDepth, is refused here.
Error PrepareForParser(std::string& text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (in_string) {
            if (c == '"') {
                in_string = false;
            } else if (c == '\\') {
                const int unit = EscapedUnit(text, pos);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    const int low = EscapedUnit(text, pos + 6);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        pos += 11;
                        continue;
                    }
                }
                if (unit >= 0xD800 && unit <= 0xDFFF) text.replace(pos + 2, 4, "fffd");
                ++pos;  // the escaped character
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) {
                return SyntaxError(text, pos, fmt::format("nesting deeper than {} levels", kMaxJsonDepth));
            }
        } else if (c == ']' || c == '}') {
            depth = std::max(depth - 1, 0);
        } else if (c == '\0') {
            return SyntaxError(text, pos, "NUL byte outside a string");
        }
    }
    return Error();
}

std::string FormatJsonNumber(double value) {
    if (!std::isfinite(value)) return "null";  // a parsed document never holds one
    // The shortest digits that read back as the value, as d.ddde±x.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    const int exponent = std::stoi(std::string(text.substr(e + 1)));
    const double magnitude = std::fabs(value);
    if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
        std::string out(text);
        // Single-digit exponents drop the padding zero: 1e-07 -> 1e-7.
        const std::size_t n = out.size();
        if (n >= 4 && out[n - 4] == 'e' && out[n - 2] == '0') out.erase(n - 2, 1);
        return out;
    }
    std::string out;
    std::string_view mantissa = text.substr(0, e);
    if (mantissa.starts_with('-')) {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else if (digits.size() <= static_cast<std::size_t>(exponent) + 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(exponent) + 1);
        out += '.';
        out += digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    return out;
}

void Encode(std::string& out, const nlohmann::json& value, int indent, int depth) {
    auto newline = [&](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
    };
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            // nlohmann keeps members in a std::map<std::string>, whose order
            // compares bytes as unsigned char: byte order, as wanted.
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                AppendJsonString(out, key);
                out += ": ";
                Encode(out, member, indent, depth + 1);
            }
            newline(depth);
            out += '}';
            return;
        }
        case nlohmann::json::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                Encode(out, element, indent, depth + 1);
            }
            newline(depth);
            out += ']';
            return;
        }
        case nlohmann::json::value_t::string:
            AppendJsonString(out, value.get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            out += FormatJsonNumber(value.get<double>());
            return;
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
        case nlohmann::json::value_t::binary:
            out += "null";
            return;
    }
}

}  // namespace

Result<nlohmann::json> ParseJson(std::string_view text, const MemberVisitor& on_member) {
    nlohmann::json::parser_callback_t callback = nullptr;
    std::string key;
    if (on_member) {
        // Depth 1 is the top-level object's members: a key, then its value
        // (a scalar, or a container when it closes).
        callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            using Event = nlohmann::json::parse_event_t;
            if (depth != 1) return true;
            if (event == Event::key) {
                key = parsed.get<std::string>();
            } else if (event == Event::value || event == Event::object_end || event == Event::array_end) {
                on_member(key, parsed);
            }
            return true;
        };
    }
    std::string prepared = ValidUtf8(text);
    if (Error err = PrepareForParser(prepared); err.failed()) return err;
    try {
        return nlohmann::json::parse(prepared, callback);
    } catch (const nlohmann::json::exception& e) {
        return Error(ParserReason(e.what()));
    }
}

Result<nlohmann::json> ParseJsonObject(std::string_view text, bool null_is_empty, const NotObjectText& not_object,
                                       const MemberVisitor& on_member) {
    Result<nlohmann::json> parsed = ParseJson(text, on_member);
    if (!parsed || parsed->is_object()) return parsed;
    if (null_is_empty && parsed->is_null()) return nlohmann::json::object();
    return Error(not_object(*parsed));
}

std::string EncodeJson(const nlohmann::json& value, int indent) {
    std::string out;
    Encode(out, value, indent, 0);
    return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t pos = 0; pos < text.size();) {
        const Rune r = DecodeRune(text, pos);
        const char32_t c = r.value;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029) {
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<std::uint32_t>(c));
        } else if (c == kReplacementChar && r.size == 1) {
            AppendUtf8(out, kReplacementChar);
        } else {
            out.append(text.substr(pos, r.size));
        }
        pos += r.size;
    }
    out += '"';
}

}  // namespace zelk::ops
