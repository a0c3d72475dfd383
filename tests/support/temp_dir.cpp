/*
 * Makes a uniquely named directory under /tmp with mkdtemp and removes it with all its content on
 * destruction, ignoring removal errors.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace zelk::test {

TempDir::TempDir() {
    std::string tmpl = "/tmp/zelk-test.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace zelk::test
