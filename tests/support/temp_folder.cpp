/*
 * Creates a uniquely named folder with mkdtemp, throwing when it cannot, and removes it with its
 * contents on destruction, ignoring any error there.
 */
#include "support/temp_folder.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quarrytide {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quarrytide-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quarrytide
