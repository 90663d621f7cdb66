// A private temporary folder for one test, removed with everything in it when the object goes.
// Tests that touch the platform's state give it to the layer as the prefix (KVO_PREFIX).
#pragma once

#include <filesystem>

namespace kvo::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Makes a fresh temporary folder the platform's prefix for as long as it lives.
class TempPrefix {
  public:
    TempPrefix();
    ~TempPrefix();
    TempPrefix(const TempPrefix&) = delete;
    TempPrefix& operator=(const TempPrefix&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    TempDir dir_;
};

}  // namespace kvo::testing
