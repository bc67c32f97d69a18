// Every log line written while it lives, at any level; restores "no sink" when it ends. Lines may
// come from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging.hpp"

namespace corvanta::testing {

class LogCapture {
 public:
  LogCapture() {
    set_log_sink(
        [this](LogLevel, std::string_view target, std::string_view text) {
          const std::lock_guard lock(mutex_);
          lines_.emplace_back(std::string(target), std::string(text));
        },
        LogLevel::Trace);
  }
  ~LogCapture() { set_log_sink({}, LogLevel::Error); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Each line as "target: text".
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [target, text] : lines_) out.push_back(target + ": " + text);
    return out;
  }
  // The texts alone, each followed by a line break.
  std::string texts() const {
    const std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& line : lines_) out += line.second + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> lines_;
};

}  // namespace corvanta::testing
