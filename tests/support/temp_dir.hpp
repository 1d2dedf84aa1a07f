#pragma once
// A folder of its own for one test, under the system's temporary folder,
// removed with everything in it when the object goes away.

#include <filesystem>
#include <string>
#include <string_view>

namespace tessel::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder itself, without a trailing "/".
  std::string root() const { return path_.string(); }
  // `name` inside it ("" gives the folder with a trailing "/").
  std::string path(const std::string& name) const { return (path_ / name).string(); }
  // Writes a file (and the folders on its way); gives its path.
  std::string write(const std::string& name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tessel::test
