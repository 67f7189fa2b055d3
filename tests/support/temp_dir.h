// A fresh directory per test, removed with everything in it afterwards
// (kept where REELKNIT_KEEP_TEMP is set, to look at what a failing test made).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include <cstdlib>
#include <random>

namespace reelknit::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp's way, which the Windows C runtime lacks: a random name, taken
    // only if nobody has it (create_directory reports an existing one).
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto candidate = base / ("reelknit-test-" + std::to_string(random() % 1000000000000));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot create a temporary directory in " + base.string());
  }
  ~TempDir() {
    std::error_code ignored;
    if (!std::getenv("REELKNIT_KEEP_TEMP")) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace reelknit::testing
