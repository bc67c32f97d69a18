// The notification of a change of a collection's health level, as it runs after the collection's
// state changed: the collection is evaluated, the message for the change composed and sent; the
// store claims the attempt first (committed before anything is sent, so of two threads or
// processes evaluating the same collection at once only the first to commit sends) and records
// the outcome. Any thread may call it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "profiles/collection.hpp"
#include "profiles/configuration.hpp"
#include "state/ledger.hpp"
#include "state/notified.hpp"

namespace quarrytide {

using DeliveryWarning = std::function<void(std::string_view warning)>;
struct NotifyServices {
  // `send_notification` through a default notifier (`notify_services` of status_notify.hpp): the
  // URL list text, the level and the message; each delivery warning goes to the callback.
  std::function<NotifyOutcome(const std::string& urls, HealthLevel level, const std::string& message,
                              const DeliveryWarning& warn)>
      send;
};

// Sends the collection's change of level when one is due and tells when the next retry of an
// undelivered message is due. Nothing happens without a state store, without
// `QUARRYTIDE_NOTIFY_URLS` (read from the collection's profile) or in a dry run. The health is
// judged against `ledger` when the caller holds the current one, else against the ledger read
// now.
std::optional<Timestamp> notify_on_change(const Configuration& configuration, const Collection& collection,
                                          const NotifyServices& services, const Ledger* ledger = nullptr);

}  // namespace quarrytide
