// The resident memory of this process, for the benchmarks that report it.
#pragma once

#include <fstream>
#include <string>

namespace quarrytide {

// VmRSS of /proc/self/status in KiB; 0 when it cannot be read.
inline double resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
  }
  return 0;
}

}  // namespace quarrytide
