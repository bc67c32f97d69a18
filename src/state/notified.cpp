/*
 * Keeps one JSON record per collection: the health level last notified, when that level began, and
 * the failed attempts to notify a change of level. It uses this record to decide when to try
 * again. A sender calls `claim_notify_attempt`, which counts and stamps an attempt unless the
 * back-off for earlier failures is still running. After sending, the sender calls
 * `record_notified`, which stores the outcome through `apply_notify_outcome`. Both go through
 * `change_notified`: it reads the stored record, lets a rule compute the next one, and writes that
 * only when the rule gives one.
 */
#include "state/notified.hpp"

#include <limits>

#include "base/timestamp_text.hpp"
#include "base/try.hpp"
#include "runs/events.hpp"
#include "state/ledger_store.hpp"
#include "state/record_json.hpp"

namespace quarrytide {

namespace {

using detail::json;
using detail::Read;

constexpr const char* notified_table = "notified";

OrderedJson time_value(const std::optional<Timestamp>& instant) {
  // An absent time is written as JSON null.
  return instant ? OrderedJson(format_rfc3339(*instant)) : OrderedJson();
}

Read<Notified> read_notified_value(const json& value) {
  // Only `level` and `failures` are required; `since`, `last_attempt` and `error` are looked up
  // with `find_member` instead.
  if (!value.is_object()) return std::unexpected(detail::invalid_type(value, "struct Notified"));
  const json* level = QT_TRY(detail::required_member(value, "level"));
  const json* failures = QT_TRY(detail::required_member(value, "failures"));
  Notified record;
  const auto word = QT_TRY(detail::read_string(*level));
  const auto read_level = parse_result_level(word);
  if (!read_level) return std::unexpected(detail::unknown_variant(word, result_level_words()));
  record.level = *read_level;
  record.failures = static_cast<std::uint32_t>(
      QT_TRY(detail::read_unsigned(*failures, std::numeric_limits<std::uint32_t>::max(), "u32")));
  record.since = QT_TRY(detail::read_optional_timestamp(detail::find_member(value, "since")));
  record.last_attempt = QT_TRY(detail::read_optional_timestamp(detail::find_member(value, "last_attempt")));
  record.error = QT_TRY(detail::read_optional_string(detail::find_member(value, "error")));
  return record;
}

Notified stored_or_default(const std::optional<std::string>& text) {
  // No stored text gives the default record, the same as an unreadable one.
  if (!text) return {};
  // An unreadable record counts as none: the next change of level is then sent again.
  return parse_notified(*text).value_or(Notified{});
}

// One write transaction that computes the new record from the entry as stored now and writes it
// when there is one; the collection's counter is bumped either way.
template <typename Rule>
std::expected<std::optional<Notified>, StateError> change_notified(const StateStore& store,
                                                                   std::string_view collection, Rule rule) {
  return write_state(store, ChangeScope::of_collection(std::string(collection)),
                     [&](WriteTransaction& transaction) -> std::expected<std::optional<Notified>, StateError> {
                       auto table = QT_TRY(open_keyed_text_table(transaction, notified_table));
                       auto stored = QT_TRY(table.get(std::string(collection)));
                       const Notified old = stored_or_default(stored);
                       // The rule sees the record as stored inside this transaction, so a change
                       // made by another process after an earlier read is taken into account. When
                       // the rule gives none, nothing is written.
                       std::optional<Notified> next = rule(old);
                       if (!next) return next;
                       auto text = QT_TRY(write_notified(*next));
                       QT_TRY_VOID(table.insert(std::string(collection), std::move(text)));
                       return next;
                     });
}

}  // namespace

std::string_view write_level_field(HealthLevel level) { return result_level_word(level); }

std::expected<std::string, StateError> write_notified(const Notified& record) {
  OrderedJson object = OrderedJson::object();
  object["level"] = write_level_field(record.level);
  object["since"] = time_value(record.since);
  object["failures"] = record.failures;
  object["last_attempt"] = time_value(record.last_attempt);
  object["error"] = record.error ? OrderedJson(*record.error) : OrderedJson();
  return write_json(object);
}

std::expected<Notified, RecordError> parse_notified(std::string_view text) {
  // A key given twice has always made the record unreadable.
  auto value = parse_json(text, RepeatedKeys::Refused);
  if (!value) return std::unexpected(record_error::NotJson{});
  return read_notified_value(*value);
}

std::expected<Notified, StateError> read_notified(const StateStore& store, std::string_view collection) {
  return read_state(store, [&](ReadTransaction& transaction) -> std::expected<Notified, StateError> {
    auto table = QT_TRY(open_keyed_text_table(transaction, notified_table));
    auto stored = QT_TRY(table.get(std::string(collection)));
    return stored_or_default(stored);
  });
}

std::int64_t notify_retry_delay(std::uint32_t failures) { return retry_delay_seconds(failures); }

std::optional<Notified> next_notify_attempt(HealthLevel current, Timestamp now, const Notified& old) {
  Notified next;
  if (old.level == current) {
    // The level is already the notified one: level and `since` are kept and the failure count,
    // last attempt and error are cleared. When they were already clear, the `next == old` test
    // below gives none.
    next = Notified{old.level, old.since, 0, std::nullopt, std::nullopt};
  } else {
    // Back-off: with failures 2 and last attempt L, no attempt is claimed before L plus
    // `notify_retry_delay(2)` seconds. When `add_seconds` gives none, the attempt is not held
    // back.
    if (old.failures > 0 && old.last_attempt) {
      auto due = add_seconds(*old.last_attempt, notify_retry_delay(old.failures));
      if (due && now < *due) return std::nullopt;
    }
    // The level stays the old one, since only a delivered notice moves it in
    // `apply_notify_outcome`. Here the attempt is only counted and stamped, and the last error is
    // kept.
    next = Notified{old.level, old.since, old.failures + 1, now, old.error};
    // The count stops at its largest value rather than wrapping to "no failure".
    if (old.failures == std::numeric_limits<std::uint32_t>::max()) next.failures = old.failures;
  }
  if (next == old) return std::nullopt;
  return next;
}

std::optional<Notified> apply_notify_outcome(const NotifyOutcome& outcome, HealthLevel current, Timestamp now,
                                             const Notified& old) {
  Notified next = old;
  if (outcome) {
    // `since` is kept only when the level did not change and a start was stored. Example: old Ok
    // since T, then Failing delivered at N, gives Failing since N with the failures reset.
    const bool same_level = old.level == current && old.since;
    next = Notified{current, same_level ? old.since : std::optional<Timestamp>(now), 0, std::nullopt, std::nullopt};
  } else {
    // A failed send changes only the error, because its attempt was already counted when it was
    // claimed.
    next.error = outcome.error();
  }
  if (next == old) return std::nullopt;
  return next;
}

std::optional<Notified> record_notified(const StateStore& store, std::string_view collection,
                                        std::string_view log_context, HealthLevel current,
                                        const NotifyOutcome& outcome) {
  if (!outcome) emit_notification_event(log_context, notification_outcome::Undelivered{outcome.error()});
  const Timestamp now = store.clock->clock_now();
  // Read first, so that an outcome which changes nothing costs no write transaction and no bump of
  // the collection's counter.
  auto stored = read_notified(store, collection);
  if (!stored) {
    log_notified_not_recorded(log_context, stored.error());
    return std::nullopt;
  }
  if (!apply_notify_outcome(outcome, current, now, *stored)) return std::nullopt;
  // The rule runs again on the record as stored at write time, which another process may have
  // changed since the read. `now` is the same instant in both runs.
  auto written = change_notified(store, collection, [&](const Notified& old) {
    return apply_notify_outcome(outcome, current, now, old);
  });
  if (!written) {
    log_notified_not_recorded(log_context, written.error());
    return std::nullopt;
  }
  return *written;
}

std::expected<std::optional<Notified>, StateError> claim_notify_attempt(const StateStore& store,
                                                                       std::string_view collection,
                                                                       HealthLevel current, Timestamp now) {
  return change_notified(store, collection,
                         [&](const Notified& old) { return next_notify_attempt(current, now, old); });
}

std::optional<Timestamp> notify_retry_time(const Notified& record) {
  // With no failure, or no time of a last attempt, there is no retry time. Otherwise `add_seconds`
  // gives the time, or none.
  if (record.failures == 0 || !record.last_attempt) return std::nullopt;
  return add_seconds(*record.last_attempt, notify_retry_delay(record.failures));
}

void log_notified_not_recorded(std::string_view collection, const StateError& error) {
  emit_notification_event(collection, notification_outcome::NotRecorded{to_long_text(error)});
}

}  // namespace quarrytide
