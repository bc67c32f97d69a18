// The last notified state of each collection and the notification of a change of its health
// level. A change is sent once; an undelivered message is sent again after a growing wait. The
// attempt is claimed in the store (and committed) before anything is sent, so of two threads or
// processes evaluating the same collection at once only the first to commit sends.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/settings.hpp"
#include "runs/run_vocabulary.hpp"
#include "state/ledger.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

// A collection's health level: the same three steps as a result's level.
using HealthLevel = ResultLevel;

struct Notified {
  HealthLevel level = HealthLevel::Success;  // last delivered; success when nothing was ever delivered
  std::optional<Timestamp> since;            // when that level's delivery was recorded
  std::uint32_t failures = 0;                // attempts begun since the last delivery
  std::optional<Timestamp> last_attempt;     // when the last of them began
  // The text of the last failed delivery. It is shown on pages and kept in the state file, so it
  // must hold no credential: notification URLs carry tokens and passwords in their user part,
  // path and query. The text handed in is the notification library's masked form (scheme and
  // host only, as `redact_url_for_log` writes it), never a URL as configured.
  std::optional<std::string> error;
  friend bool operator==(const Notified&, const Notified&) = default;
};

// The outcome of one send: delivered, or the failure's text (the health module's
// `describe_notify_error`, already masked as `Notified::error` requires).
using NotifyOutcome = std::expected<void, std::string>;

std::string_view write_level_field(HealthLevel level);
// Compact JSON, the five members in field order. `Unwritable` for an error text that is not UTF-8.
[[nodiscard]] std::expected<std::string, StateError> write_notified(const Notified& record);
// Nothing when the text is not a `Notified` record.
[[nodiscard]] std::optional<Notified> parse_notified(std::string_view text);

// The stored record; the default record when there is none or it cannot be read. Only the
// store's own errors are returned.
[[nodiscard]] std::expected<Notified, StateError> read_notified(const StateStore& store, std::string_view collection);

// The record to store before a send is attempted; none when nothing is to be stored. Pure.
[[nodiscard]] std::optional<Notified> next_notify_attempt(HealthLevel current, Timestamp now, const Notified& old);
// The record to store after a send; none when it equals `old`. Pure.
[[nodiscard]] std::optional<Notified> apply_notify_outcome(const NotifyOutcome& outcome, HealthLevel current, Timestamp now,
                                             const Notified& old);
// min(300 × 2^(failures − 1), 21600) seconds.
std::int64_t notify_retry_delay(std::uint32_t failures);

// Stores the outcome of a send (logging an undelivered one) and returns the record as stored;
// none when nothing was written (no change, or the store failed, which is logged).
[[nodiscard]] std::optional<Notified> record_notified(const StateStore& store, std::string_view collection,
                                        std::string_view log_context, HealthLevel current,
                                        const NotifyOutcome& outcome);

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
// collection's profiles) or in a dry run.
std::optional<Timestamp> notify_on_change(const StateStore& store, std::string_view collection,
                                          std::span<const ProfileEnv* const> profiles,
                                          const NotifyServices& services);

}  // namespace quarrytide
