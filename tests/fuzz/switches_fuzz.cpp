// The switch parser of the command line and of each command: arguments are
// the input cut at NUL bytes. Parsing either succeeds, leaving the arguments
// after the switches, or refuses with status 2 and a text to show.
#include "driver/switches.h"
#include "fuzz_support.h"

namespace {

void Check(zelk::driver::FlagSet& set, const std::vector<std::string>& args) {
    const zelk::driver::ParseResult result = set.Parse(args);
    if (result.ok()) {
        FUZZ_CHECK(result.args.size() <= args.size());
        FUZZ_CHECK(std::equal(result.args.begin(), result.args.end(), args.end() - result.args.size()));
        FUZZ_CHECK(result.output.empty());
    } else {
        FUZZ_CHECK(result.status == 2);
        FUZZ_CHECK(!result.output.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk::driver;
    std::vector<std::string> args;
    if (size > 0) args = zelk::fuzz::Split(zelk::fuzz::Text(data, size), '\0');
    GlobalSwitches global;
    Check(global.set, args);
    zelk::model::ZELKConfig config;
    config.ZELK.Home = "/opt/norvalis/zelk";
    config.RabbitMQ.Password = "secret";
    for (CommandNumber command : {CommandNumber::kRemove, CommandNumber::kInstall, CommandNumber::kUpgrade}) {
        CommandSwitches switches(command, config);
        Check(switches.set, args);
        FUZZ_CHECK(!switches.set.Help().empty());
    }
    return 0;
}
