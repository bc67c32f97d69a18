// The event families of the log: each family is a variant of kinds with named fields, and one
// emitter per family turns an event into one record of the log sink: the kind's catalog
// message is the record's text, {"event": <the event's JSON form>} its value, the kind fixes
// the level. The JSON form holds "kind" (the kind's kebab-case name) and one key per field.
// Emitters never fail and are safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/log_sink.hpp"
#include "runs/run_vocabulary.hpp"

namespace quarrytide {

struct ResultRecord;

// The log family: state, listing and scheduling troubles, and the error that ends a command.
namespace log_event {
struct Error { std::string error; };
struct StateAfresh { std::string path; std::string error; };
// A state file found damaged and set aside as `aside`; the new file holds the runs that could be
// read from it (and its ledger, when `ledger`).
struct StateDamaged { std::string path; std::string aside; std::string error; std::uint64_t runs = 0; bool ledger = false; };
// A state file found damaged while another process has it open, so that it cannot be set aside yet.
struct StateDamagedInUse { std::string path; std::string error; };
struct StateUnread { std::string error; };
struct StateNotKept { std::string error; };
struct ListingNotKept { std::string repo; std::string error; };
struct RunNotSaved { std::string error; };
struct NotMeasured { std::string repo; std::string error; };
struct NotScheduled { std::string error; };
struct NoProfiles { std::string dirs; };  // the folders searched, as one text
struct NotCopied { std::string error; };
// An unreadable ledger document kept in a file before a new one replaced it.
struct LedgerSetAside { std::string path; };
// A new run's own lock ("run:<collection>:<id>") that another holder has: the run goes on
// without it, so other processes cannot tell that it lives.
struct RunLockBusy { std::string lock; };
// A process setting whose value cannot be used, so that its default holds.
struct SettingIgnored { std::string key; std::string why; };
}  // namespace log_event
using LogEvent = std::variant<log_event::Error, log_event::StateAfresh, log_event::StateDamaged,
                              log_event::StateDamagedInUse, log_event::StateUnread,
                              log_event::StateNotKept, log_event::ListingNotKept,
                              log_event::RunNotSaved, log_event::NotMeasured,
                              log_event::NotScheduled, log_event::NoProfiles, log_event::NotCopied,
                              log_event::LedgerSetAside, log_event::RunLockBusy,
                              log_event::SettingIgnored>;

// Outcomes of a notification of a collection.
namespace notification_outcome {
struct Notified { std::string text; };
struct WouldNotify { std::string text; };
struct NotRecorded { std::string error; };
struct Undelivered { std::string error; };
struct Warned { std::string warning; };
// Left out of a notification of every collection: it has no notification URLs.
struct Skipped {};
}  // namespace notification_outcome
using NotificationOutcome =
    std::variant<notification_outcome::Notified, notification_outcome::WouldNotify,
                 notification_outcome::NotRecorded, notification_outcome::Undelivered,
                 notification_outcome::Warned, notification_outcome::Skipped>;

namespace server_event {
struct Requested { std::string label; std::string by; };  // by: the `trigger-who` text
struct CancelledFromWeb {};
struct Serving { std::string url; std::string key; };
struct ServingOpened { std::string url; };
struct ServingSavedToken { std::string url; std::string file; };
struct Healthy { std::string listen; };
struct NotOpened { std::string error; };
struct Reloaded { std::vector<std::string> changed; };
struct NotReloaded { std::string error; };
struct NotWatching { std::string error; };
struct NotWatchingDir { std::string dir; std::string error; };
struct DirNotCreated { std::string dir; std::string error; };
struct WebUiFailed { std::string error; };
struct NoWallClock { std::string error; };
// Logged once a process, without context; later ones are dropped.
struct NotKeptAwake { std::string error; };
struct RunsUnread { std::uint64_t runs = 0; };
// A queued web request of an earlier process that could not be started again; it stays queued.
struct NotRestarted { std::string label; std::string error; };
}  // namespace server_event
using ServerEvent =
    std::variant<server_event::Requested, server_event::CancelledFromWeb, server_event::Serving,
                 server_event::ServingOpened, server_event::ServingSavedToken,
                 server_event::Healthy, server_event::NotOpened, server_event::Reloaded,
                 server_event::NotReloaded, server_event::NotWatching,
                 server_event::NotWatchingDir, server_event::DirNotCreated,
                 server_event::WebUiFailed, server_event::NoWallClock,
                 server_event::NotKeptAwake, server_event::RunsUnread,
                 server_event::NotRestarted>;

namespace update_event {
struct Current { std::string current; };
struct Available { std::string from; std::string to; };
struct Updated { std::string from; std::string to; };
struct Packaged { std::string from; std::string to; std::string how; };
struct NotUpdated { std::string error; };
}  // namespace update_event
using UpdateEvent = std::variant<update_event::Current, update_event::Available,
                                 update_event::Updated, update_event::Packaged,
                                 update_event::NotUpdated>;

namespace autostart_event {
struct Installed { std::string file; };
struct InstalledAtLogin { std::string file; };
struct Uninstalled { std::string file; };
struct UninstalledRunning { std::string file; };
struct AutoUpdate { std::string file; };
struct AutoUpdateManaged {};
struct NotInstalled {};
struct Deleted { std::string dir; };
struct AppRefreshed { std::string version; };
}  // namespace autostart_event
using AutostartEvent =
    std::variant<autostart_event::Installed, autostart_event::InstalledAtLogin,
                 autostart_event::Uninstalled, autostart_event::UninstalledRunning,
                 autostart_event::AutoUpdate, autostart_event::AutoUpdateManaged,
                 autostart_event::NotInstalled, autostart_event::Deleted,
                 autostart_event::AppRefreshed>;

// A run of some process that holds what a waiting step asks for.
struct LockHolder {
  Trigger trigger = Trigger::Cli;
  std::uint32_t pid = 0;
  std::vector<std::string> locks;  // labels of the awaited holds that this run uses
  std::optional<RunStatus> status;
  // The holding run's collection and kind, which name it to the user; its process id would read
  // as some other program's, and a run of this same process shares it.
  std::string collection;
  std::optional<RunKind> kind;
  friend bool operator==(const LockHolder&, const LockHolder&) = default;
};

// What a running step is doing or waiting for.
namespace run_activity {
struct Snapshot { std::string snapshot; friend bool operator==(const Snapshot&, const Snapshot&) = default; };
struct Path { std::string path; friend bool operator==(const Path&, const Path&) = default; };
struct CopyFrom { std::string from; friend bool operator==(const CopyFrom&, const CopyFrom&) = default; };
struct WaitingForListing { std::string repo; friend bool operator==(const WaitingForListing&, const WaitingForListing&) = default; };
struct WaitingFor { std::string lock; std::vector<LockHolder> by; friend bool operator==(const WaitingFor&, const WaitingFor&) = default; };
struct Listing { std::string repo; friend bool operator==(const Listing&, const Listing&) = default; };
// A run that the server started while all its run workers were busy.
struct WaitingForWorker { friend bool operator==(const WaitingForWorker&, const WaitingForWorker&) = default; };
}  // namespace run_activity
using RunActivity =
    std::variant<run_activity::Snapshot, run_activity::Path, run_activity::CopyFrom,
                 run_activity::WaitingForListing, run_activity::WaitingFor, run_activity::Listing,
                 run_activity::WaitingForWorker>;

// A note that the reader of a saved rustic log shows where lines are missing.
namespace log_note {
struct LeftOut { std::uint64_t lines = 0; };
struct Cut { std::string size; };  // the size of what the file keeps before the shown part
}  // namespace log_note
using LogNote = std::variant<log_note::LeftOut, log_note::Cut>;

void emit_log_event(std::optional<std::string_view> collection, const LogEvent& event);
// The error that ends a command: the log event `error` on standard error, its text line as it
// stands ("error: …"), or its JSON line.
void emit_final_error(const log_event::Error& event);
void emit_notification_event(std::optional<std::string_view> collection,
                             const NotificationOutcome& outcome);
// Wraps a warning of the notification library as a warned outcome of `collection`.
void emit_notification_event_callback(std::string_view collection, std::string_view warning);
void emit_server_event(std::optional<std::string_view> collection, const ServerEvent& event);
void emit_update_event(const UpdateEvent& event);
void emit_autostart_event(const AutostartEvent& event);
// One record per result, with the collection as context.
void emit_result_events(const std::vector<ResultRecord>& results, std::string_view collection);

// Catalog texts of the events.
std::string display_log_event(const LogEvent& event);
std::string describe_notification_outcome(const NotificationOutcome& outcome);
std::string write_server_event(const ServerEvent& event);
std::string update_event_message(const UpdateEvent& event);
std::string autostart_event_message(const AutostartEvent& event);
std::string display_log_note(const LogNote& note);

// JSON forms, compact, keys in ascending order.
std::string serialize_notification_outcome(const NotificationOutcome& outcome);
std::string serialize_activity(const RunActivity& activity);
std::string write_json_lock_holder(const LockHolder& holder);

}  // namespace quarrytide
