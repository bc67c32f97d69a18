// The last notified state of each collection: a change of its health level is sent once; an
// undelivered message is sent again after a growing wait. The attempt is claimed here (and
// committed) before anything is sent, so of two threads or processes evaluating the same
// collection at once only the first to commit sends; the sending is health's
// (health/notify_on_change.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "runs/run_vocabulary.hpp"
#include "state/record_error.hpp"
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
// Why the text is not a `Notified` record, when it is not one.
[[nodiscard]] std::expected<Notified, RecordError> parse_notified(std::string_view text);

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

// Claims a send attempt: in one write transaction, `next_notify_attempt` on the record as
// stored now, written when there is one. The claimed record; none when no attempt is due. Only
// what this returns decides whether to send, so of two callers at once only one sends.
[[nodiscard]] std::expected<std::optional<Notified>, StateError> claim_notify_attempt(const StateStore& store,
                                                                                     std::string_view collection,
                                                                                     HealthLevel current,
                                                                                     Timestamp now);

// When the next retry of an undelivered message is due; none when no failure is pending.
[[nodiscard]] std::optional<Timestamp> notify_retry_time(const Notified& record);

// Logs that a notification record could not be read or stored.
void log_notified_not_recorded(std::string_view collection, const StateError& error);

}  // namespace quarrytide
