#include "state/notified.hpp"

#include <limits>

#include "base/json.hpp"

#include "base/timestamp_text.hpp"
#include "base/try.hpp"
#include "runs/events.hpp"
#include "rustic/json_record.hpp"
#include "state/ledger_store.hpp"

namespace quarrytide {

namespace {


constexpr const char* notified_table = "notified";

OrderedJson time_value(const std::optional<Timestamp>& instant) {
  return instant ? OrderedJson(format_rfc3339(*instant)) : OrderedJson();
}

// Absent or null is none; a value that is not a time is unreadable (the outer optional).
std::optional<std::optional<Timestamp>> read_optional_time(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<Timestamp>();
  if (!found->is_string()) return std::nullopt;
  auto instant = parse_rfc3339(found->get_ref<const std::string&>());
  if (!instant) return std::nullopt;
  return std::optional<Timestamp>(*instant);
}

Notified stored_or_default(const std::optional<std::string>& text) {
  if (!text) return {};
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

std::optional<Notified> parse_notified(std::string_view text) {
  auto value = detail::read_rustic_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto level = value->find("level");
  auto failures = value->find("failures");
  if (level == value->end() || failures == value->end() || !level->is_string()) return std::nullopt;
  Notified record;
  auto word = parse_result_level(level->get_ref<const std::string&>());
  if (!word) return std::nullopt;
  record.level = *word;
  if (!failures->is_number_unsigned() || failures->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  record.failures = static_cast<std::uint32_t>(failures->get<std::uint64_t>());
  auto since = read_optional_time(*value, "since");
  auto last_attempt = read_optional_time(*value, "last_attempt");
  if (!since || !last_attempt) return std::nullopt;
  record.since = *since;
  record.last_attempt = *last_attempt;
  if (auto error = value->find("error"); error != value->end() && !error->is_null()) {
    if (!error->is_string()) return std::nullopt;
    record.error = error->get<std::string>();
  }
  return record;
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
    next = Notified{old.level, old.since, 0, std::nullopt, std::nullopt};
  } else {
    if (old.failures > 0 && old.last_attempt) {
      auto due = add_seconds(*old.last_attempt, notify_retry_delay(old.failures));
      if (due && now < *due) return std::nullopt;
    }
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
    const bool same_level = old.level == current && old.since;
    next = Notified{current, same_level ? old.since : std::optional<Timestamp>(now), 0, std::nullopt, std::nullopt};
  } else {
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
  auto stored = read_notified(store, collection);
  if (!stored) {
    log_notified_not_recorded(log_context, stored.error());
    return std::nullopt;
  }
  if (!apply_notify_outcome(outcome, current, now, *stored)) return std::nullopt;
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
  if (record.failures == 0 || !record.last_attempt) return std::nullopt;
  return add_seconds(*record.last_attempt, notify_retry_delay(record.failures));
}

void log_notified_not_recorded(std::string_view collection, const StateError& error) {
  emit_notification_event(collection, notification_outcome::NotRecorded{state_error_chain_text(error)});
}

}  // namespace quarrytide
