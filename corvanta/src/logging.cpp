#include "logging.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "secret_mask.hpp"

namespace corvanta {

namespace {

struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<const LogSink> sink;
  std::atomic<int> max_level{-1};
};

SinkSlot& sink_slot() {
  static SinkSlot slot;
  return slot;
}

}  // namespace

void set_log_sink(LogSink sink, LogLevel max_level) {
  SinkSlot& slot = sink_slot();
  std::lock_guard lock(slot.mutex);
  if (sink) {
    slot.sink = std::make_shared<const LogSink>(std::move(sink));
    slot.max_level = static_cast<int>(max_level);
  } else {
    slot.sink.reset();
    slot.max_level = -1;
  }
}

bool log_enabled(LogLevel level) {
  return static_cast<int>(level) <= sink_slot().max_level.load(std::memory_order_relaxed);
}

void log_line(LogLevel level, std::string_view target, std::string_view text) {
  if (!log_enabled(level)) return;
  std::shared_ptr<const LogSink> sink;
  {
    SinkSlot& slot = sink_slot();
    std::lock_guard lock(slot.mutex);
    sink = slot.sink;
  }
  // The sink runs outside the lock so that it may log or replace itself.
  // A line written during a delivery never shows a private value the delivery knows.
  if (sink) (*sink)(level, target, mask_private_values(text));
}

}  // namespace corvanta
