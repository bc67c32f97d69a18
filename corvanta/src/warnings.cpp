/*
 * Implements the per-thread warning slot. WarningScope swaps a collector into a thread_local
 * pointer and puts the previous one back when it ends, so scopes nest. record_warning masks
 * private values and hands the text to the current collector, which drops duplicates under its
 * mutex.
 */
#include "warnings.hpp"

#include <utility>
#include <algorithm>

#include "logging.hpp"
#include "secret_mask.hpp"

namespace corvanta {

namespace {
thread_local std::shared_ptr<WarningCollector> current_collector;
}  // namespace

void WarningCollector::add(std::string text) {
  std::lock_guard lock(mutex_);
  if (std::find(texts_.begin(), texts_.end(), text) != texts_.end()) return;
  texts_.push_back(std::move(text));
}

std::vector<std::string> WarningCollector::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(texts_, {});
}

WarningScope::WarningScope(std::shared_ptr<WarningCollector> collector)
    : previous_(std::exchange(current_collector, std::move(collector))) {}

WarningScope::~WarningScope() { current_collector = std::move(previous_); }

void record_warning(std::string text) {
  if (current_collector) current_collector->add(mask_private_values(text));
}

void warn_and_record(std::string_view target, std::string text) {
  log_line(LogLevel::Warn, target, text);
  record_warning(std::move(text));
}

}  // namespace corvanta
