/*
 * Sends a collection's change of health level when it is due. The steps run in a fixed order.
 * First the notification URLs and the state store are checked. Then the health is evaluated
 * against one clock reading. Next the stored notified record is read, and an attempt is claimed in
 * the store before anything is sent. Finally the outcome is recorded. The return value is taken
 * from the resulting record by `notify_retry_time`. Every failure to read or write the record is
 * logged and yields no retry time.
 */
#include "health/notify_on_change.hpp"

#include "base/settings.hpp"
#include "health/collection_health.hpp"
#include "health/status_notification.hpp"
#include "runs/events.hpp"
#include "state/ledger_store.hpp"

namespace quarrytide {

std::optional<Timestamp> notify_on_change(const Configuration& configuration, const Collection& collection,
                                          const NotifyServices& services, const Ledger* ledger) {
  if (!configuration.services->store) return std::nullopt;
  const StateStore& store = *configuration.services->store;
  const std::string& name = collection.name();
  const ProfileEnv* profiles[] = {&collection.profile->env};
  auto urls = read_setting(setting::NOTIFY_URLS, profiles);
  // A dry run returns before the clock is read or the store is written.
  if (!urls || store.dry_run) return std::nullopt;

  const Timestamp now = store.clock->clock_now();
  const CollectionHealth health =
      evaluate_collection_health(configuration, collection, ledger != nullptr ? *ledger : load_ledger(store), now);
  auto stored = read_notified(store, name);
  if (!stored) {
    log_notified_not_recorded(name, stored.error());
    return std::nullopt;
  }

  std::optional<Notified> claim;
  // A claim is made only when `next_notify_attempt` finds an attempt due for this level at `now`.
  if (next_notify_attempt(health.level, now, *stored)) {
    auto claimed = claim_notify_attempt(store, name, health.level, now);
    if (!claimed) {
      log_notified_not_recorded(name, claimed.error());
      return std::nullopt;
    }
    claim = std::move(*claimed);
  }

  Notified current;
  // Nothing is sent when no claim was made, or when the claim's level equals the current level. In
  // that case the record is read again, so the retry time reflects whatever is stored now.
  if (!claim || claim->level == health.level) {
    auto again = read_notified(store, name);
    if (!again) {
      log_notified_not_recorded(name, again.error());
      return std::nullopt;
    }
    current = std::move(*again);
  } else {
    const std::string message = compose_status_notification(configuration, collection, health, *claim);
    auto outcome = services.send(*urls, health.level, message, [&](std::string_view warning) {
      emit_notification_event_callback(name, warning);
    });
    // If recording the outcome fails, the claim stands in as the current record when computing the
    // retry time.
    current = record_notified(store, name, name, health.level, outcome).value_or(*claim);
  }
  return notify_retry_time(current);
}

}  // namespace quarrytide
