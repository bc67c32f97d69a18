// Non-fatal problems met while delivering to one target. The delivery installs a collector in
// the delivering thread's slot for each step of that target (`WarningScope`); `record_warning`
// files a text there once. Outside any delivery a thread has no collector and warnings are lost
// (they were already logged by their producer). Each thread has its own slot; a collector may be
// shared between threads and serialises its list.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

class WarningCollector {
 public:
  // Appends the text unless an identical one is already listed.
  void add(std::string text);
  // Hands over the texts in order of first recording and leaves the collector empty.
  [[nodiscard]] std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// Puts a collector into the calling thread's slot for its lifetime and restores the slot's
// previous content when it ends. Must end on the thread that made it.
class WarningScope {
 public:
  explicit WarningScope(std::shared_ptr<WarningCollector> collector);
  ~WarningScope();
  WarningScope(const WarningScope&) = delete;
  WarningScope& operator=(const WarningScope&) = delete;

 private:
  std::shared_ptr<WarningCollector> previous_;
};

// Files a warning with the current thread's collector; drops it when there is none.
void record_warning(std::string text);

// What most producers do: log the text at warning level under `target`, then record it.
void warn_and_record(std::string_view target, std::string text);

}  // namespace corvanta
