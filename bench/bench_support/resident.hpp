// The memory of a process, for the benchmarks that report it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace quarrytide {

// A number field ("VmRSS:", "VmHWM:", "voluntary_ctxt_switches:") of a /proc status file; 0 when
// it cannot be read. Memory fields are in KiB.
inline long status_field(const std::filesystem::path& status, const std::string& name) {
  std::ifstream file(status);
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with(name)) return std::stol(line.substr(name.size()));
  }
  return 0;
}

// The field `name` of the process `pid`'s status.
inline long status_field(int pid, const std::string& name) {
  return status_field("/proc/" + std::to_string(pid) + "/status", name);
}

// VmRSS of /proc/self/status in KiB; 0 when it cannot be read.
inline double resident_kib() { return static_cast<double>(status_field("/proc/self/status", "VmRSS:")); }

}  // namespace quarrytide
