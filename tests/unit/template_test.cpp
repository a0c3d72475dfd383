#include "ops/template.h"

#include <gtest/gtest.h>

namespace zelk::ops {
namespace {

TEST(Template, FillsFieldReferences) {
    const std::map<std::string, std::string> data = {
        {"ServicePath", "/opt/zelk/launcher_vk-2.1.0"},
        {"User", "zelk"},
        {"Braces", "{{ .User }}"},
        {"Empty", ""},
    };
    const struct {
        std::string text;
        std::string filled;
    } cases[] = {
        {"", ""},
        {"no actions\n", "no actions\n"},
        {"ExecStart={{ .ServicePath }}/bin/launcher_vk\nUser={{.User}}\n",
         "ExecStart=/opt/zelk/launcher_vk-2.1.0/bin/launcher_vk\nUser=zelk\n"},
        {"{{ .User }}{{ .User }}", "zelkzelk"},
        {"[{{\t.User\n}}]", "[zelk]"},
        {"Group={{ .Group }}", "Group=<no value>"},
        {"{{ .Empty }}|", "|"},
        {"{{ .Braces }}", "{{ .User }}"},
        {"a }} b { c", "a }} b { c"},
        {"{{ .User }}}", "zelk}"},
        {"\xE2\x9C\x93 {{ .User }}", "\xE2\x9C\x93 zelk"},
    };
    for (const auto& c : cases) EXPECT_EQ(Template(c.text, data), c.filled) << c.text;
}

TEST(TemplateDeathTest, TextThatDoesNotParseStopsTheProcess) {
    const struct {
        std::string text;
        std::string message;  // regex of the standard error text
    } cases[] = {
        {"A\n{{ .User", "template: [a-zA-Z]{10}:2: unclosed action"},
        {"{{ User }}", "template: [a-zA-Z]{10}:1: not a field reference: \\{\\{ User \\}\\}"},
        {"{{ }}", "not a field reference"},
        {"{{ . }}", "not a field reference"},
        {"{{ .1st }}", "not a field reference"},
        {"{{ .A.B }}", "not a field reference"},
        {"{{ .A | printf }}", "not a field reference"},
        {"{{- .A }}", "not a field reference"},
    };
    for (const auto& c : cases) EXPECT_DEATH(Template(c.text, {}), c.message) << c.text;
}

}  // namespace
}  // namespace zelk::ops
