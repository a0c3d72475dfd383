/*
 * Prints one found-installation block, pairing the global installed version with the owner and
 * places of the record passed in, which need not come from installedZelk.
 */
#include "driver/print_zelk_info.h"

#include <fmt/format.h>

#include "driver/installed_state.h"

namespace zelk::driver {

void printZelkInfo(const model::ZELK& zelk) {
    fmt::print(
        "Found Zelk {}\n"
        "    zelk.owner:     {}\n"
        "    zelk.home:      {}\n"
        "    zelk.data:      {}\n"
        "    zelk.log:       {}\n"
        "\n",
        installedState().installedVersion, zelk.Owner, zelk.Home, zelk.Data, zelk.Log);
}

}  // namespace zelk::driver
