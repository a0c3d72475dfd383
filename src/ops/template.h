#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zelk::ops {

// Fills a text template: every "{{ .Name }}" (blanks inside the braces
// optional) becomes data's value for the key Name, or "<no value>" when data
// has no such key. Field references are the only actions there are.
//
// Template texts are constants of the program, so one that does not parse
// (an unclosed "{{", or an action other than a field reference) is a
// programming fault: the process stops with the reason on standard error.
std::string Template(std::string_view text, const std::map<std::string, std::string>& data);

}  // namespace zelk::ops
