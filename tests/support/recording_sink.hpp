// A call sink that keeps everything the rustic runner reports, for tests.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rustic/cli.hpp"

namespace quarrytide {

class RecordingSink final : public CallSink {
 public:
  // Returns the new call's position in calls, which the runner later hands back to finish_call.
  std::size_t push_call(Call call) override {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
    return calls.size() - 1;
  }
  void finish_call(std::size_t index, double secs, std::string exit) override {
    std::lock_guard lock(mutex_);
    // An index that push_call never returned is ignored rather than written out of range.
    if (index >= calls.size()) return;
    calls[index].secs = secs;
    calls[index].exit = std::move(exit);
  }
  void write_run_line(std::optional<std::size_t> call, std::string text) override {
    std::lock_guard lock(mutex_);
    // The optional index ties a line to the call it belongs to; no index marks a line of the run
    // itself.
    lines.emplace_back(call, std::move(text));
  }
  bool step_stop_asked() override { return stop_asked.load(); }

  std::vector<Call> calls;
  std::vector<std::pair<std::optional<std::size_t>, std::string>> lines;
  // Atomic so that a test thread can ask for a stop while the runner polls step_stop_asked without
  // the lock.
  std::atomic<bool> stop_asked{false};

 private:
  std::mutex mutex_;
};

}  // namespace quarrytide
