// Sends what the process writes to its standard error (log lines of the runs, messages of the
// rustic stand-in) to a file while it lives, so that a benchmark's figures stand alone on the
// console: "quarrytide-bench-<name>.log" in the temporary folder, started afresh, named in one
// line on the console first.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace quarrytide {

inline std::filesystem::path output_file_path(const std::string& name) {
  std::error_code ignored;
  return std::filesystem::temp_directory_path(ignored) / ("quarrytide-bench-" + name + ".log");
}

// The file opened for writing, emptied first; -1 when it cannot be.
inline int open_output_file(const std::string& name) {
  return ::open(output_file_path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
}

class OutputToFile {
 public:
  explicit OutputToFile(const std::string& name) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int file = open_output_file(name);
    const std::filesystem::path path = output_file_path(name);
    if (saved_ < 0 || file < 0) return;
    std::fprintf(stdout, "(output of the runs: %s)\n", path.c_str());
    std::fflush(stdout);
    ::dup2(file, 2);
    ::close(file);
  }
  ~OutputToFile() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
  }
  OutputToFile(const OutputToFile&) = delete;
  OutputToFile& operator=(const OutputToFile&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace quarrytide
