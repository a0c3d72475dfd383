#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/result.h"

namespace zelk::ops {

// Parses one JSON value. Bytes that are not UTF-8 are read as U+FFFD, so a
// stray byte in a string does not make a whole file unreadable. The error
// text is the parser's reason ("parse error at line 1, column 1: ...").
// With on_member, every member of the top-level object is handed over in
// the order written (repeated keys included) while parsing.
using MemberVisitor = std::function<void(const std::string& key, const nlohmann::json& value)>;
Result<nlohmann::json> ParseJson(std::string_view text, const MemberVisitor& on_member = nullptr);

// Each reader of a JSON object file names a value of another kind in its
// own words: the error text for value.
using NotObjectText = std::function<std::string(const nlohmann::json& value)>;

// Parses text that must hold one JSON object, as ParseJson does. A lone null
// is an empty object when null_is_empty; otherwise it fails like any other
// value that is not an object, with the error not_object(value).
Result<nlohmann::json> ParseJsonObject(std::string_view text, bool null_is_empty, const NotObjectText& not_object,
                                       const MemberVisitor& on_member = nullptr);

// The layout of every JSON file the installer writes in full: object members
// sorted by key in byte order at every level, one member or element per line
// indented by `indent` blanks per level, a blank after each colon, "{}" and
// "[]" for empty containers, numbers as double-precision values in their
// shortest form, and no line break at the end.
std::string EncodeJson(const nlohmann::json& value, int indent);

// Appends text as a JSON string: quotes, the usual short escapes for the
// quote, backslash, line feed, carriage return and tab, \u00XX for the other
// control characters, \u003c \u003e \u0026 for < > & (the files are also
// served to browsers), \u2028 \u2029, and U+FFFD for bytes that are not UTF-8.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace zelk::ops
