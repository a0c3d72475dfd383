#pragma once

#include <filesystem>
#include <string>

namespace zelk::test {

// A fresh directory under /tmp for host-side tests of code that only touches
// files the test made; removed with its content when dropped.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of name inside the directory, as a string.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace zelk::test
