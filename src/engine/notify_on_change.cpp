/*
 * Sends a collection's change of health level when one is due and returns when a retry is due. It
 * evaluates the health, reads the stored notified record and claims an attempt when
 * `next_notify_attempt` allows one. It sends only when the claimed record's level differs from the
 * evaluated one. Any failed store read or claim is logged and gives none.
 */
#include "engine/notify_on_change.hpp"

#include "runs/events.hpp"
#include "state/ledger_store.hpp"

namespace quarrytide {

std::optional<Timestamp> notify_on_change(const StateStore& store, std::string_view collection,
                                          std::span<const ProfileEnv* const> profiles,
                                          const NotifyServices& services, const Ledger* ledger) {
  auto urls = read_setting(setting::NOTIFY_URLS, profiles);
  // Without URLs, or in a dry run, nothing is evaluated or read.
  if (!urls || store.dry_run) return std::nullopt;

  const Timestamp now = store.clock->clock_now();
  const EvaluatedHealth health = services.evaluate(ledger != nullptr ? *ledger : load_ledger(store), now);
  auto stored = read_notified(store, collection);
  if (!stored) {
    log_notified_not_recorded(collection, stored.error());
    return std::nullopt;
  }

  std::optional<Notified> claim;
  if (next_notify_attempt(health.level, now, *stored)) {
    auto claimed = claim_notify_attempt(store, collection, health.level, now);
    if (!claimed) {
      log_notified_not_recorded(collection, claimed.error());
      return std::nullopt;
    }
    claim = std::move(*claimed);
  }

  Notified current;
  // With no claim, or nothing new to send, the record is read again so that the retry time
  // reflects what is stored now.
  if (!claim || claim->level == health.level) {
    auto again = read_notified(store, collection);
    if (!again) {
      log_notified_not_recorded(collection, again.error());
      return std::nullopt;
    }
    current = std::move(*again);
  } else {
    const std::string message = health.compose(*claim);
    const std::string name(collection);
    auto outcome = services.send(*urls, health.level, message, [&](std::string_view warning) {
      emit_notification_event_callback(name, warning);
    });
    // If recording the outcome fails, the claimed record decides the retry time.
    current = record_notified(store, collection, collection, health.level, outcome).value_or(*claim);
  }
  return notify_retry_time(current);
}

}  // namespace quarrytide
