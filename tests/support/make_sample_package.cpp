// Makes a sample installation package directory: make_sample_package DIR redhat|ubuntu
#include <cstdio>
#include <exception>
#include <string_view>

#include "support/package.h"

int main(int argc, char** argv) {
    // Exits with 2 for bad usage, 1 for any build error and 0 on success, so a build step can tell
    // usage from failure.
    if (argc != 3 || (std::string_view(argv[2]) != "redhat" && std::string_view(argv[2]) != "ubuntu")) {
        std::fputs("usage: make_sample_package DIR redhat|ubuntu\n", stderr);
        return 2;
    }
    try {
        auto family = std::string_view(argv[2]) == "redhat" ? zelk::test::Family::kRedHat : zelk::test::Family::kUbuntu;
        // Builds straight into DIR, creating it if needed.
        zelk::test::PackageBuilder(argv[1]).BuildSample(family);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sample_package: %s\n", e.what());
        return 1;
    }
    return 0;
}
