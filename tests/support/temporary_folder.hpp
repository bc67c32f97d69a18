// A folder of its own for one test, removed with everything in it when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quarrytide {

class TemporaryFolder {
 public:
  TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `contents` into `path`, creating its missing folders.
void write_text_file(const std::filesystem::path& path, std::string_view contents);
// The whole file's bytes; empty when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace quarrytide
