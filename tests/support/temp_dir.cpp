/*
 * Makes a uniquely named folder under the system temporary folder with mkdtemp, writes and reads
 * whole files in binary, and removes the folder tree on destruction.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quarrytide {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quarrytide-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which is why pattern is edited through data() and then
  // kept as the path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error is collected rather than thrown, so a failed removal cannot throw out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& text) const {
  std::filesystem::path file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace quarrytide
