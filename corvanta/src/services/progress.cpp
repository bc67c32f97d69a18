/*
 * Keeps a delivery's progress as text keys mapped to JSON values, with every read and write taken
 * under the object's one mutex. Delivered marks share the same map as plain values, but under keys
 * that start with a NUL prefix. Every entry point accepts null and then answers no, or does
 * nothing.
 */
#include "services/progress.hpp"

#include <nlohmann/json.hpp>

namespace corvanta {

namespace {

// The delivered mark lives beside the service's own values under a key no URL text can hold.
std::string delivered_key(std::string_view key) {
  // The length argument keeps both embedded NULs. The 11 bytes are NUL, the nine letters, and NUL;
  // a pointer-only constructor would stop at the first NUL.
  std::string marked("\0delivered\0", 11);
  marked += key;
  return marked;
}

}  // namespace

// Kept behind a pointer so the header needs only the forward JSON declarations.
struct DeliveryProgress::Values {
  std::map<std::string, nlohmann::json, std::less<>> entries;
};

DeliveryProgress::DeliveryProgress() : values_(std::make_unique<Values>()) {}
DeliveryProgress::~DeliveryProgress() = default;

bool delivery_progress_lookup(const DeliveryProgress* progress, std::string_view key) {
  if (progress == nullptr) return false;
  std::lock_guard lock(progress->mutex_);
  // Only presence is tested, so any stored value counts as a delivered mark.
  return progress->values_->entries.contains(delivered_key(key));
}

void delivery_progress_mark(DeliveryProgress* progress, std::string_view key) {
  // The mark is recorded through the ordinary write path with the value true.
  delivery_progress_record(progress, delivered_key(key), true);
}

std::optional<nlohmann::json> delivery_progress_value(const DeliveryProgress* progress, std::string_view key) {
  if (progress == nullptr) return std::nullopt;
  std::lock_guard lock(progress->mutex_);
  const auto found = progress->values_->entries.find(key);
  if (found == progress->values_->entries.end()) return std::nullopt;
  // The JSON value is copied out while the lock is held, so the caller never sees the map
  // unlocked.
  return found->second;
}

void delivery_progress_record(DeliveryProgress* progress, std::string_view key, const nlohmann::json& value) {
  if (progress == nullptr) return;
  std::lock_guard lock(progress->mutex_);
  // Writing the same key again replaces the value and never adds a second entry.
  progress->values_->entries.insert_or_assign(std::string(key), value);
}

}  // namespace corvanta
