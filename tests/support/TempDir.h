#pragma once
// An RAII temporary folder for tests: created empty under the system's temporary folder
// ($TMPDIR, else /tmp) with a unique name, removed with everything inside when the object goes.
// Not copyable; movable. Any thread (each object is used by one test at a time).

#include <filesystem>
#include <string>
#include <string_view>

namespace vlm::test {

class TempDir {
  public:
    // Creates the folder; fails the current test (and leaves path() empty) when it cannot.
    explicit TempDir(std::string_view prefix = "vlm-test");
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string string() const { return path_.string(); }
    // path() / relative.
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Writes `bytes` to path()/relative, creating the folders on the way. Fails the test on error.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const;
    // Creates path()/relative and the folders on the way.
    std::filesystem::path mkdir(const std::filesystem::path& relative) const;

  private:
    std::filesystem::path path_;
};

}  // namespace vlm::test
