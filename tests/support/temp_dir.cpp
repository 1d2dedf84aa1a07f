/*
 * Makes a folder named with two random numbers, so that tests running at once hardly share one,
 * and deletes its tree in the destructor.
 */
#include "support/temp_dir.hpp"

#include <fstream>
#include <random>
#include <system_error>

namespace tessel::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device seed;
  path_ = fs::temp_directory_path() / ("tessel-test-" + std::to_string(seed()) + std::to_string(seed()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // With an error_code a failed removal does not throw, which in a destructor would end the
  // program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, std::string_view bytes) const {
  const fs::path file = path_ / name;
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file.string();
}

}  // namespace tessel::test
