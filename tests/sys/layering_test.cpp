// The layering of the program, read from its sources: a file includes the headers of its own
// module and of the modules below it in the order that src/CMakeLists.txt states, and only the
// platform layer and the web layer's .cpp files include the system's own headers (the rest reach
// the system through src/sys/). A fault names the file and the line.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

// Each module's rank in the order that the opening comment of src/CMakeLists.txt states
// ("sys < base < runs, rustic, login_page < …"): modules of one rank are peers and include none
// of each other.
std::map<std::string, int> module_ranks(const fs::path& cmake_file) {
  std::ifstream file(cmake_file);
  std::string order;
  bool in_order = false;
  for (std::string line; std::getline(file, line);) {
    if (!line.starts_with("#")) break;
    if (in_order) order += line.substr(1);
    if (line.find("Modules in dependency order:") != std::string::npos) in_order = true;
  }
  order = order.substr(0, order.find('.'));
  std::map<std::string, int> ranks;
  int rank = 0;
  const std::regex name("[a-z_]+|<");
  for (auto at = std::sregex_iterator(order.begin(), order.end(), name); at != std::sregex_iterator(); ++at) {
    if (at->str() == "<") {
      ++rank;
    } else {
      ranks.emplace(at->str(), rank);
    }
  }
  return ranks;
}

// A header in angle brackets named with ".h" is the system's, but for those of the libraries the
// program is built on.
bool is_system_header(std::string_view header) {
  static constexpr std::string_view libraries[] = {"fmt/",     "openssl/",        "unicode/", "toml++/",
                                                   "sqlite3.h", "archive.h", "archive_entry.h"};
  if (!header.ends_with(".h")) return false;
  return std::none_of(std::begin(libraries), std::end(libraries),
                      [&](std::string_view library) { return header.starts_with(library); });
}

// Every fault of the tree under `root`, as "src/<file>:<line>: <what>".
std::vector<std::string> layering_faults(const fs::path& root) {
  const fs::path source = root / "src";
  const auto ranks = module_ranks(source / "CMakeLists.txt");
  std::vector<std::string> faults;
  if (ranks.empty()) faults.push_back("src/CMakeLists.txt: states no module order");
  for (const auto& entry : fs::directory_iterator(source)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && !ranks.contains(name)) faults.push_back("src/" + name + ": a module the order does not name");
  }
  const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() && (extension == ".cpp" || extension == ".hpp" || extension == ".in")) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    const fs::path relative = path.lexically_relative(source);
    // The executable's own files (src/main.cpp) sit on top of every module.
    const std::optional<std::string> module =
        std::next(relative.begin()) == relative.end() ? std::nullopt : std::optional(relative.begin()->string());
    const bool may_include_system = module == "sys" || (module == "web" && path.extension() == ".cpp");
    std::ifstream file(path);
    int number = 0;
    for (std::string line; std::getline(file, line);) {
      ++number;
      std::smatch match;
      if (!std::regex_search(line, match, include)) continue;
      const std::string header = match[2];
      const std::string where = "src/" + relative.string() + ":" + std::to_string(number) + ": ";
      if (match[1] == "<") {
        if (is_system_header(header) && !may_include_system) {
          faults.push_back(where + "includes the system header <" + header +
                           "> outside src/sys/ and src/web/'s .cpp files");
        }
        continue;
      }
      const auto slash = header.find('/');
      if (!module || slash == std::string::npos) continue;
      const auto target = ranks.find(header.substr(0, slash));
      if (target == ranks.end() || target->first == *module || !ranks.contains(*module)) continue;
      if (target->second >= ranks.at(*module)) {
        faults.push_back(where + "includes \"" + header + "\", which is not below " + *module +
                         " in the module order");
      }
    }
  }
  return faults;
}

TEST(Layering, EveryIncludeFollowsTheModuleOrderAndTheSystemStaysInItsLayers) {
  std::string faults;
  for (const std::string& fault : layering_faults(fs::path(QUARRYTIDE_TESTS_DIR).parent_path())) faults += fault + "\n";
  EXPECT_EQ(faults, "");
}

TEST(Layering, PlantedIncludesAreFound) {
  TemporaryFolder root;
  write_text_file(root / "src" / "CMakeLists.txt",
                  "# The program. Modules in dependency order:\n"
                  "# sys < base < runs, rustic < web\n"
                  "# < cli. The rest of the sentence.\n"
                  "quarrytide_module(quarrytide_sys)\n");
  write_text_file(root / "src" / "main.cpp", "#include \"cli/cli.hpp\"\n#include <unistd.h>\n");
  write_text_file(root / "src" / "sys" / "a.cpp", "#include <sys/socket.h>\n#include \"sys/a.hpp\"\n#include \"base/b.hpp\"\n");
  write_text_file(root / "src" / "base" / "b.hpp", "#pragma once\n\n#include <fmt/format.h>\n#include <string>\n#include <poll.h>\n");
  write_text_file(root / "src" / "runs" / "c.cpp", "#include \"base/b.hpp\"\n  #  include \"rustic/d.hpp\"\n");
  write_text_file(root / "src" / "web" / "e.cpp", "#include <arpa/inet.h>\n#include \"cli/f.hpp\"\n");
  write_text_file(root / "src" / "web" / "e.hpp", "#include <netinet/in.h>\n");
  write_text_file(root / "src" / "cli" / "f.cpp", "#include \"web/e.hpp\"\n#include \"sys/a.hpp\"\n");

  const std::vector<std::string> expected{
      "src/base/b.hpp:5: includes the system header <poll.h> outside src/sys/ and src/web/'s .cpp files",
      "src/main.cpp:2: includes the system header <unistd.h> outside src/sys/ and src/web/'s .cpp files",
      "src/runs/c.cpp:2: includes \"rustic/d.hpp\", which is not below runs in the module order",
      "src/sys/a.cpp:3: includes \"base/b.hpp\", which is not below sys in the module order",
      "src/web/e.cpp:2: includes \"cli/f.hpp\", which is not below web in the module order",
      "src/web/e.hpp:1: includes the system header <netinet/in.h> outside src/sys/ and src/web/'s .cpp files",
  };
  EXPECT_EQ(layering_faults(root.path()), expected);

  write_text_file(root / "src" / "tray" / "g.cpp", "");
  EXPECT_EQ(layering_faults(root.path()).front(), "src/tray: a module the order does not name");
}

}  // namespace
}  // namespace quarrytide
