#include "support/host_answers.h"

namespace zelk::test {

const std::string kFreeOutput =
    "               total        used        free      shared  buff/cache   available\n"
    "Mem:            7936        2048        3000         100        2888        5500\n"
    "Swap:           2047          12        2035\n";

void AnswerHostChecks(const StandIns& standins) {
    standins.AddRule({.program = "java", .contains = "-version", .error_output = "openjdk version \"1.8.0_292\"\n"});
    standins.AddRule({.program = "getenforce", .output = "Disabled\n"});
    standins.AddRule({.program = "free", .output = kFreeOutput});
}

}  // namespace zelk::test
