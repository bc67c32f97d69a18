/*
 * Builds the log records of every event family, along with their catalog texts and JSON forms.
 * Each event kind has a parts overload that gives its kebab-case kind, its level, its catalog text
 * and its JSON fields. parts_of picks that overload by visiting the variant, event_json folds the
 * kind into the fields, and emit passes text, level, context and {"event": …} to the log sink
 * writer. The public text and serialize functions reuse the same parts, so a record and its shown
 * message share one source. Run activities and lock holders have their own JSON builders.
 */
#include "runs/events.hpp"

#include <atomic>

#include <fmt/format.h>

#include "base/i18n.hpp"
#include "base/log_record_json.hpp"
#include "runs/result_record_json.hpp"
#include "runs/run_result.hpp"

namespace quarrytide {

namespace {

using json = Json;

// What every emitter needs of one event.
struct EventParts {
  // The kebab-case name that event_json writes under "kind".
  std::string_view kind;
  LogLevel level = LogLevel::Info;
  std::string text;
  // Left as the empty object by kinds with no fields, such as CancelledFromWeb or NotInstalled, so
  // their JSON form holds only "kind".
  json fields = json::object();
};

// Joins texts with the separator; an empty vector gives the empty text.
std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  return fmt::format("{}", fmt::join(texts, separator));
}

// Shared shape of the kinds with a single error: the error is both the catalog argument "error"
// and the one JSON field of that name.
EventParts with_error(std::string_view kind, LogLevel level, std::string_view key,
                      const std::string& error) {
  return {kind, level, message_text_with_args(key, {{"error", error}}), {{"error", error}}};
}

// The log family.
EventParts parts(const log_event::Error& e) {
  // The error that ends a command uses this same form, and emit_final_error reaches it through
  // parts_of.
  return with_error("error", LogLevel::Error, "log-error", e.error);
}
EventParts parts(const log_event::StateAfresh& e) {
  return {"state-afresh", LogLevel::Warn,
          message_text_with_args("log-state-afresh", {{"path", e.path}, {"error", e.error}}),
          {{"path", e.path}, {"error", e.error}}};
}
EventParts parts(const log_event::StateDamaged& e) {
  const std::uint64_t runs = e.runs;
  // runs and ledger both go into the JSON fields, but only runs is a text argument; ledger instead
  // chooses between the two catalog messages.
  return {"state-damaged", LogLevel::Warn,
          message_text_with_args(e.ledger ? "log-state-damaged" : "log-state-damaged-no-ledger",
                                 {{"path", e.path}, {"aside", e.aside}, {"error", e.error}, {"runs", runs}}),
          {{"path", e.path}, {"aside", e.aside}, {"error", e.error}, {"runs", runs}, {"ledger", e.ledger}}};
}
EventParts parts(const log_event::StateDamagedInUse& e) {
  return {"state-damaged-in-use", LogLevel::Warn,
          message_text_with_args("log-state-damaged-in-use", {{"path", e.path}, {"error", e.error}}),
          {{"path", e.path}, {"error", e.error}}};
}
EventParts parts(const log_event::StateUnread& e) {
  return with_error("state-unread", LogLevel::Warn, "log-state-unread", e.error);
}
EventParts parts(const log_event::StateNotKept& e) {
  return with_error("state-not-kept", LogLevel::Warn, "log-state-not-kept", e.error);
}
EventParts parts(const log_event::ListingNotKept& e) {
  return {"listing-not-kept", LogLevel::Warn,
          message_text_with_args("log-listing-not-kept", {{"repo", e.repo}, {"error", e.error}}),
          {{"repo", e.repo}, {"error", e.error}}};
}
EventParts parts(const log_event::RunNotSaved& e) {
  return with_error("run-not-saved", LogLevel::Warn, "log-run-not-saved", e.error);
}
EventParts parts(const log_event::NotMeasured& e) {
  return {"not-measured", LogLevel::Warn,
          message_text_with_args("log-not-measured", {{"repo", e.repo}, {"error", e.error}}),
          {{"repo", e.repo}, {"error", e.error}}};
}
EventParts parts(const log_event::NotScheduled& e) {
  return with_error("not-scheduled", LogLevel::Warn, "log-not-scheduled", e.error);
}
EventParts parts(const log_event::NoProfiles& e) {
  return {"no-profiles", LogLevel::Warn,
          message_text_with_args("log-no-profiles", {{"dirs", e.dirs}}), {{"dirs", e.dirs}}};
}
// This failure is logged at information level, not warning.
EventParts parts(const log_event::NotCopied& e) {
  return with_error("not-copied", LogLevel::Info, "log-not-copied", e.error);
}
EventParts parts(const log_event::LedgerSetAside& e) {
  return {"ledger-set-aside", LogLevel::Warn,
          message_text_with_args("log-ledger-set-aside", {{"path", e.path}}), {{"path", e.path}}};
}

EventParts parts(const log_event::RunLockBusy& e) {
  return {"run-lock-busy", LogLevel::Warn, message_text_with_args("log-run-lock-busy", {{"lock", e.lock}}),
          {{"lock", e.lock}}};
}

// Its catalog key is "settings-ignored", without the "log-" prefix that the other log kinds use.
EventParts parts(const log_event::SettingIgnored& e) {
  return {"setting-ignored", LogLevel::Warn,
          message_text_with_args("settings-ignored", {{"key", e.key}, {"why", e.why}}),
          {{"key", e.key}, {"why", e.why}}};
}

// Notification outcomes.
EventParts parts(const notification_outcome::Notified& e) {
  return {"notified", LogLevel::Info,
          message_text_with_args("notification-notified", {{"text", e.text}}), {{"text", e.text}}};
}
EventParts parts(const notification_outcome::WouldNotify& e) {
  return {"would-notify", LogLevel::Info,
          message_text_with_args("notification-would-notify", {{"text", e.text}}),
          {{"text", e.text}}};
}
EventParts parts(const notification_outcome::NotRecorded& e) {
  return with_error("not-recorded", LogLevel::Warn, "notification-not-recorded", e.error);
}
EventParts parts(const notification_outcome::Undelivered& e) {
  return with_error("undelivered", LogLevel::Warn, "notification-undelivered", e.error);
}
EventParts parts(const notification_outcome::Skipped&) {
  // The text argument is the fixed name QUARRYTIDE_NOTIFY_URLS, and the JSON form carries no
  // fields.
  return {"skipped", LogLevel::Info, message_text_with_args("notification-skipped", {{"key", "QUARRYTIDE_NOTIFY_URLS"}}),
          json::object()};
}
EventParts parts(const notification_outcome::Warned& e) {
  return {"warned", LogLevel::Warn,
          message_text_with_args("notification-warned", {{"warning", e.warning}}),
          {{"warning", e.warning}}};
}

// Server events.
EventParts parts(const server_event::Requested& e) {
  return {"requested", LogLevel::Info,
          message_text_with_args("server-requested", {{"label", e.label}, {"by", e.by}}),
          {{"label", e.label}, {"by", e.by}}};
}
EventParts parts(const server_event::CancelledFromWeb&) {
  return {"cancelled-from-web", LogLevel::Warn, message_text("server-cancelled-from-web")};
}
EventParts parts(const server_event::Serving& e) {
  return {"serving", LogLevel::Info,
          message_text_with_args("server-serving", {{"url", e.url}, {"key", e.key}}),
          {{"url", e.url}, {"key", e.key}}};
}
EventParts parts(const server_event::ServingOpened& e) {
  return {"serving-opened", LogLevel::Info,
          message_text_with_args("server-serving-opened", {{"url", e.url}}), {{"url", e.url}}};
}
EventParts parts(const server_event::ServingSavedToken& e) {
  return {"serving-saved-token", LogLevel::Info,
          message_text_with_args("server-serving-saved-token", {{"url", e.url}, {"file", e.file}}),
          {{"url", e.url}, {"file", e.file}}};
}
EventParts parts(const server_event::Healthy& e) {
  return {"healthy", LogLevel::Info,
          message_text_with_args("server-healthy", {{"listen", e.listen}}), {{"listen", e.listen}}};
}
EventParts parts(const server_event::NotOpened& e) {
  return with_error("not-opened", LogLevel::Warn, "server-not-opened", e.error);
}
EventParts parts(const server_event::Reloaded& e) {
  // A non-empty change list becomes ": " followed by the server-changed text, with the files
  // joined by ", ": ["a", "b"] gives ": " plus the message for "a, b". With no changes the
  // argument is the empty text. The JSON fields keep the raw list.
  std::string changed;
  if (!e.changed.empty()) {
    changed = ": " + message_text_with_args("server-changed", {{"files", join(e.changed, ", ")}});
  }
  return {"reloaded", LogLevel::Info,
          message_text_with_args("server-reloaded", {{"changed", changed}}),
          {{"changed", e.changed}}};
}
EventParts parts(const server_event::NotReloaded& e) {
  // Logged at Error level, like WebUiFailed and the log family's Error.
  return with_error("not-reloaded", LogLevel::Error, "server-not-reloaded", e.error);
}
EventParts parts(const server_event::NotWatching& e) {
  return with_error("not-watching", LogLevel::Warn, "server-not-watching", e.error);
}
EventParts parts(const server_event::NotWatchingDir& e) {
  return {"not-watching-dir", LogLevel::Warn,
          message_text_with_args("server-not-watching-dir", {{"dir", e.dir}, {"error", e.error}}),
          {{"dir", e.dir}, {"error", e.error}}};
}
EventParts parts(const server_event::DirNotCreated& e) {
  return {"dir-not-created", LogLevel::Warn,
          message_text_with_args("server-dir-not-created", {{"dir", e.dir}, {"error", e.error}}),
          {{"dir", e.dir}, {"error", e.error}}};
}
EventParts parts(const server_event::WebUiFailed& e) {
  return with_error("web-ui-failed", LogLevel::Error, "server-web-ui-failed", e.error);
}
EventParts parts(const server_event::NoWallClock& e) {
  return with_error("no-wall-clock", LogLevel::Warn, "server-no-wall-clock", e.error);
}
EventParts parts(const server_event::NotKeptAwake& e) {
  return with_error("not-kept-awake", LogLevel::Warn, "server-not-kept-awake", e.error);
}
EventParts parts(const server_event::RunsUnread& e) {
  return {"runs-unread", LogLevel::Warn,
          message_text_with_args("server-runs-unread", {{"runs", e.runs}}), {{"runs", e.runs}}};
}
EventParts parts(const server_event::NotRestarted& e) {
  return {"not-restarted", LogLevel::Warn,
          message_text_with_args("server-not-restarted", {{"label", e.label}, {"error", e.error}}),
          {{"label", e.label}, {"error", e.error}}};
}

// Update events.
EventParts parts(const update_event::Current& e) {
  return {"current", LogLevel::Info,
          message_text_with_args("update-current", {{"current", e.current}}),
          {{"current", e.current}}};
}
EventParts parts(const update_event::Available& e) {
  return {"available", LogLevel::Info,
          message_text_with_args("update-available", {{"from", e.from}, {"to", e.to}}),
          {{"from", e.from}, {"to", e.to}}};
}
EventParts parts(const update_event::Updated& e) {
  return {"updated", LogLevel::Info,
          message_text_with_args("update-updated", {{"from", e.from}, {"to", e.to}}),
          {{"from", e.from}, {"to", e.to}}};
}
EventParts parts(const update_event::Packaged& e) {
  return {"packaged", LogLevel::Warn,
          message_text_with_args("update-packaged", {{"from", e.from}, {"to", e.to}, {"how", e.how}}),
          {{"from", e.from}, {"to", e.to}, {"how", e.how}}};
}
EventParts parts(const update_event::NotUpdated& e) {
  return with_error("not-updated", LogLevel::Warn, "update-not-updated", e.error);
}

// Autostart events, all at information level.
EventParts with_file(std::string_view kind, std::string_view key, const std::string& file) {
  return {kind, LogLevel::Info, message_text_with_args(key, {{"file", file}}), {{"file", file}}};
}
EventParts parts(const autostart_event::Installed& e) {
  return with_file("installed", "autostart-installed", e.file);
}
EventParts parts(const autostart_event::InstalledAtLogin& e) {
  return with_file("installed-at-login", "autostart-installed-at-login", e.file);
}
EventParts parts(const autostart_event::Uninstalled& e) {
  return with_file("uninstalled", "autostart-uninstalled", e.file);
}
EventParts parts(const autostart_event::UninstalledRunning& e) {
  return with_file("uninstalled-running", "autostart-uninstalled-running", e.file);
}
EventParts parts(const autostart_event::AutoUpdate& e) {
  return with_file("auto-update", "autostart-auto-update", e.file);
}
EventParts parts(const autostart_event::AutoUpdateManaged&) {
  return {"auto-update-managed", LogLevel::Info, message_text("autostart-auto-update-managed")};
}
EventParts parts(const autostart_event::NotInstalled&) {
  return {"not-installed", LogLevel::Info, message_text("autostart-not-installed")};
}
EventParts parts(const autostart_event::Deleted& e) {
  return {"deleted", LogLevel::Info, message_text_with_args("autostart-deleted", {{"dir", e.dir}}),
          {{"dir", e.dir}}};
}
EventParts parts(const autostart_event::AppRefreshed& e) {
  return {"app-refreshed", LogLevel::Info,
          message_text_with_args("autostart-app-refreshed", {{"version", e.version}}),
          {{"version", e.version}}};
}

// Overload resolution inside the generic lambda picks the parts overload for the alternative held,
// so a kind without an overload fails to compile.
template <typename Variant>
EventParts parts_of(const Variant& event) {
  return std::visit([](const auto& kind) { return parts(kind); }, event);
}

// Takes the parts by reference and moves their fields out, so each EventParts yields one JSON form
// while its text and level stay usable. "kind" is written last, over any field of that name.
json event_json(EventParts& parts) {
  json form = std::move(parts.fields);
  form["kind"] = parts.kind;
  return form;
}

template <typename Variant>
void emit(std::optional<std::string_view> context, const Variant& event) {
  // Parts are computed once; after event_json has moved the fields out, only the level and text
  // are read.
  auto event_parts = parts_of(event);
  json value = {{"event", event_json(event_parts)}};
  detail::write_log_record_json(log_target::quarrytide, event_parts.level, context,
                                event_parts.text, std::move(value));
}

// Writes only trigger, pid, locks and, when known, status; the holder's collection and kind are
// not part of this form.
json lock_holder_json(const LockHolder& holder) {
  json form = {{"trigger", trigger_word(holder.trigger)}, {"pid", holder.pid}, {"locks", holder.locks}};
  if (holder.status) form["status"] = run_status_word(*holder.status);
  return form;
}

json activity_json(const RunActivity& activity) {
  using namespace run_activity;
  return std::visit(
      [](const auto& kind) -> json {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Snapshot>) {
          return {{"kind", "snapshot"}, {"snapshot", kind.snapshot}};
        } else if constexpr (std::is_same_v<Kind, Path>) {
          return {{"kind", "path"}, {"path", kind.path}};
        } else if constexpr (std::is_same_v<Kind, CopyFrom>) {
          return {{"kind", "copy-from"}, {"from", kind.from}};
        } else if constexpr (std::is_same_v<Kind, WaitingForListing>) {
          return {{"kind", "waiting-for-listing"}, {"repo", kind.repo}};
        } else if constexpr (std::is_same_v<Kind, WaitingFor>) {
          // Each holder becomes its lock-holder form in the order given, and no holders gives an
          // empty "by" array.
          json by = json::array();
          for (const auto& holder : kind.by) by.push_back(lock_holder_json(holder));
          return {{"kind", "waiting-for"}, {"lock", kind.lock}, {"by", std::move(by)}};
        } else if constexpr (std::is_same_v<Kind, WaitingForWorker>) {
          return {{"kind", "waiting-for-worker"}};
        } else {
          // Of RunActivity's alternatives only Listing reaches this branch; a kind added without
          // its own branch would be written as "listing" too.
          return {{"kind", "listing"}, {"repo", kind.repo}};
        }
      },
      activity);
}

}  // namespace

// A given collection becomes the record's context, and nullopt writes none.
void emit_log_event(std::optional<std::string_view> collection, const LogEvent& event) {
  emit(collection, event);
}

// Same parts and JSON form as the log family's Error, but handed to the final-error writer instead
// of becoming a log record, and without any context.
void emit_final_error(const log_event::Error& event) {
  auto event_parts = parts_of(LogEvent(event));
  json value = {{"event", event_json(event_parts)}};
  detail::write_final_error_json(event_parts.text, std::move(value));
}

void emit_notification_event(std::optional<std::string_view> collection,
                             const NotificationOutcome& outcome) {
  emit(collection, outcome);
}

void emit_notification_event_callback(std::string_view collection, std::string_view warning) {
  // Copies the warning into the outcome's own text before emitting it.
  emit_notification_event(collection, notification_outcome::Warned{std::string(warning)});
}

void emit_server_event(std::optional<std::string_view> collection, const ServerEvent& event) {
  // The first NotKeptAwake of the process wins the atomic exchange and is emitted with its context
  // dropped; every later one, from any thread, returns without a record.
  if (std::holds_alternative<server_event::NotKeptAwake>(event)) {
    static std::atomic<bool> logged{false};
    if (logged.exchange(true)) return;
    collection.reset();
  }
  emit(collection, event);
}

// Update and autostart events are always written without context.
void emit_update_event(const UpdateEvent& event) { emit(std::nullopt, event); }

void emit_autostart_event(const AutostartEvent& event) { emit(std::nullopt, event); }

void emit_result_events(const std::vector<ResultRecord>& results, std::string_view collection) {
  // Only the collection is compared with the subject: with collection "home", subject "nas" gives
  // "nas: text" and subject "home" gives the text alone.
  for (const auto& result : results) {
    // The record already names the collection: a subject that repeats it is left out.
    auto text = result.subject && *result.subject != collection ? fmt::format("{}: {}", *result.subject, result.text)
                                                                : result.text;
    json value = json::object();
    // The value wraps the result record's JSON form, and the record's level comes from
    // log_level_of of the result's level.
    value["event"] = detail::result_record_json(result);
    detail::write_log_record_json(log_target::quarrytide, log_level_of(result.level), collection,
                                  text, std::move(value));
  }
}

// These return only the catalog text; no record is written.
std::string display_log_event(const LogEvent& event) { return parts_of(event).text; }
std::string describe_notification_outcome(const NotificationOutcome& outcome) {
  return parts_of(outcome).text;
}
std::string write_server_event(const ServerEvent& event) { return parts_of(event).text; }
std::string update_event_message(const UpdateEvent& event) { return parts_of(event).text; }
std::string autostart_event_message(const AutostartEvent& event) { return parts_of(event).text; }

// Any note that is not LeftOut is taken as Cut. LeftOut passes its line count and Cut its size
// text.
std::string display_log_note(const LogNote& note) {
  if (auto* left_out = std::get_if<log_note::LeftOut>(&note)) {
    return message_text_with_args("log-note-left-out", {{"lines", left_out->lines}});
  }
  return message_text_with_args("log-note-cut", {{"size", std::get<log_note::Cut>(note).size}});
}

// The bare JSON form of the outcome with its "kind", without the {"event": …} wrapper that log
// records use.
std::string serialize_notification_outcome(const NotificationOutcome& outcome) {
  auto outcome_parts = parts_of(outcome);
  return write_json(event_json(outcome_parts));
}

std::string serialize_activity(const RunActivity& activity) {
  return write_json(activity_json(activity));
}

std::string write_json_lock_holder(const LockHolder& holder) {
  return write_json(lock_holder_json(holder));
}

}  // namespace quarrytide
