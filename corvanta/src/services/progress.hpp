// The per-delivery progress map: what a service has already done for one message to one target
// (a posted message, an uploaded attachment, a resolved channel), kept across the attempts and
// pieces of that delivery so a retry does not do it twice. Text keys to JSON values behind one
// mutex; the delivery shares it with the service's send contexts. A context may carry no map:
// lookups then answer no and records are dropped.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace corvanta {

class DeliveryProgress {
 public:
  DeliveryProgress();
  ~DeliveryProgress();
  DeliveryProgress(const DeliveryProgress&) = delete;
  DeliveryProgress& operator=(const DeliveryProgress&) = delete;

 private:
  friend bool delivery_progress_lookup(const DeliveryProgress*, std::string_view);
  friend std::optional<nlohmann::json> delivery_progress_value(const DeliveryProgress*, std::string_view);
  friend void delivery_progress_record(DeliveryProgress*, std::string_view, const nlohmann::json&);

  struct Values;
  mutable std::mutex mutex_;
  std::unique_ptr<Values> values_;
};

// Whether the delivered mark of `key` is set.
[[nodiscard]] bool delivery_progress_lookup(const DeliveryProgress* progress, std::string_view key);
// Sets the delivered mark of `key`.
void delivery_progress_mark(DeliveryProgress* progress, std::string_view key);
// A copy of the value stored under `key` as written.
[[nodiscard]] std::optional<nlohmann::json> delivery_progress_value(const DeliveryProgress* progress,
                                                                    std::string_view key);
// Stores a value under `key` as written, replacing an older one.
void delivery_progress_record(DeliveryProgress* progress, std::string_view key, const nlohmann::json& value);

}  // namespace corvanta
