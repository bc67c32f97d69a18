// The notification of a change of a collection's health level, as the engine runs it after the
// collection's state changed: the health module evaluates the collection, composes the message and
// sends it; the store claims the attempt first (committed before anything is sent, so of two
// threads or processes evaluating the same collection at once only the first to commit sends) and
// records the outcome. Any thread may call it.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/settings.hpp"
#include "state/ledger.hpp"
#include "state/notified.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

// What the notification of a change needs of the health module: its evaluation of the
// collection, the message for a change and the send itself. The collection is the caller's: the
// functions close over it.
struct EvaluatedHealth {
  HealthLevel level = HealthLevel::Success;
  // `compose_status_notification` for this health, given the claimed record (its level and
  // since tell how long the previous level lasted).
  std::function<std::string(const Notified& claim)> compose;
};
using DeliveryWarning = std::function<void(std::string_view warning)>;
struct NotifyServices {
  // `evaluate_collection_health` with the loaded ledger at `now`.
  std::function<EvaluatedHealth(const Ledger& ledger, Timestamp now)> evaluate;
  // `send_notification` through a default notifier: the URL list text, the level and the
  // message; each delivery warning goes to the callback.
  std::function<NotifyOutcome(const std::string& urls, HealthLevel level, const std::string& message,
                              const DeliveryWarning& warn)>
      send;
};

// Sends the collection's change of level when one is due and tells when the next retry of an
// undelivered message is due. Nothing happens without `QUARRYTIDE_NOTIFY_URLS` (read from the
// collection's profiles) or in a dry run. The health is judged against `ledger` when the caller
// holds the current one, else against the ledger read now.
std::optional<Timestamp> notify_on_change(const StateStore& store, std::string_view collection,
                                          std::span<const ProfileEnv* const> profiles,
                                          const NotifyServices& services, const Ledger* ledger = nullptr);

}  // namespace quarrytide
