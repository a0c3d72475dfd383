// One of the installer's walks of a product tree, as bench/tree-walks
// times it against the program it replaced: "mode DIR" closes DIR and
// everything below it to other users, as the permissions step does; "bat
// DIR" removes the batch files below DIR, as the clean-up does.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "driver/service_control.h"
#include "ops/ownership.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "mode") {
        const zelk::Error error = zelk::ops::Permissions(argv[2], zelk::ops::kOthersLoseReadAndSearch);
        if (!error.failed()) return 0;
        std::fprintf(stderr, "%s\n", error.text().c_str());
        return 1;
    }
    if (argc == 3 && std::string_view(argv[1]) == "bat") {
        ::setenv("NRVL_HOME", argv[2], 1);
        zelk::driver::removeBatFiles();
        return 0;
    }
    std::fprintf(stderr, "usage: %s mode|bat DIR\n", argv[0]);
    return 2;
}
