/*
 * Runs the commands that ask for work and the `due` command, one collection after another. A
 * request command first turns its targets into planned runs (own, joined or failed), shows the
 * queued ones on the board, then for each listed collection moves that collection's planned
 * entries into one run sequence and collects its results. `finish_collection` then prints the
 * final board and notifies, and the worst level wins. Planned runs that never ran are discarded at
 * the end. `due` instead re-evaluates each collection's schedule after every run and keeps one
 * ledger reading cached until a run changes it.
 */
#include "cli/run_commands.hpp"

#include <algorithm>

#include "base/i18n.hpp"
#include "base/process_signal.hpp"
#include "base/style.hpp"
#include "base/terminal.hpp"
#include "cli/cli_runs.hpp"
#include "cli/interruption.hpp"
#include "cli/run_board.hpp"
#include "engine/listing_workers.hpp"
#include "engine/requests.hpp"
#include "engine/result_text.hpp"
#include "engine/run_entry.hpp"
#include "engine/run_registry.hpp"
#include "engine/snapshot_listing.hpp"
#include "health/collection_health.hpp"
#include "health/status_notify.hpp"
#include "profiles/collection.hpp"
#include "profiles/profile_folders.hpp"
#include "profiles/selection.hpp"
#include "runs/events.hpp"
#include "schedule/due_requests.hpp"
#include "state/ledger_store.hpp"
#include "state/run_rows.hpp"
#include "state/run_text.hpp"
#include "sys/stream_io.hpp"

namespace quarrytide {

namespace {

// A prepared entry tagged with its collection's name; `run_request_command` groups entries by this
// name.
struct PlannedRun {
  std::string collection;
  PreparedEntry entry;
};

// Without a run key there is no board key, so callers leave the board alone.
std::optional<BoardKey> board_key(const std::optional<RunKey>& run) {
  if (!run) return std::nullopt;
  return BoardKey{run->first, run->second};
}

std::optional<BoardKey> board_key(const PlannedRun& planned) { return board_key(entry_run_key(planned.entry)); }

// Only the Own and Join alternatives carry a label; any other alternative makes std::get throw
// std::bad_variant_access, and `run_request_command` calls this only for entries that have a board
// key.
std::string board_text(const PlannedRun& planned) {
  if (const auto* own = std::get_if<PreparedEntry::Own>(&planned.entry.value)) return own->guard.record.label;
  return std::get<PreparedEntry::Join>(planned.entry.value).record.label;
}

// A planned run that never started: its queued record, its board entry and its run lock go.
void discard_planned(const StateStore& store, PlannedRun planned) {
  // The key is read first because the guard is moved into `drop_run_guard` below.
  const auto key = board_key(planned);
  if (auto* own = std::get_if<PreparedEntry::Own>(&planned.entry.value)) {
    // Only a record that was stored is discarded from the store; a failed discard is ignored and
    // only leaves the reason text. Join entries never reach this branch, so their record stays and
    // only their board entry goes.
    if (own->guard.stored) {
      ignore_error(discard_queued_run(store, planned.collection, own->guard.record.id), "the next start settles it");
    }
    own->guard.stored = false;
    drop_run_guard(std::move(own->guard));
  }
  // `refresh_run_board` redraws only when a queued entry was actually removed.
  if (key) refresh_run_board(*key);
}

// The targets of a restore limited to the source holding `path`, per selected collection.
std::expected<std::vector<std::pair<std::string, Request>>, CliError> source_targets(
    const Configuration& configuration, const std::vector<SelectionScope>& scopes, RunKind kind,
    const RestoreOptions& options, const std::string& path) {
  // For every scope and selected collection, the source is the first one whose snapshot paths or
  // source paths hold `path`; collections without such a source give no targets. A selection or
  // request error ends the search at once, and no target anywhere gives `NotASource`.
  std::vector<std::pair<std::string, Request>> targets;
  for (const auto& scope : scopes) {
    auto selected = select_collections(configuration, scope);
    if (!selected) return std::unexpected(CliError{std::move(selected.error())});
    for (const auto& item : *selected) {
      const auto& sources = item.collection.profile->sources;
      std::optional<std::size_t> position;
      // The loop stops at the first match, so the lowest source index wins when several hold the
      // path.
      for (std::size_t i = 0; i < sources.size() && !position; ++i) {
        const auto held = source_snapshot_path(sources[i]);
        // Paths are compared as whole strings: "/data" does not match "/data/a".
        const auto matches = [&](const std::vector<std::string>& paths) { return std::ranges::find(paths, path) != paths.end(); };
        if (matches(held) || matches(sources[i].sources)) position = i;
      }
      if (!position) continue;
      // Each collection gets its own copy, so one collection's source index never carries into the
      // next.
      RestoreOptions copied = options;
      copied.source = *position;
      auto requests = collection_requests(item, kind, copied);
      if (!requests) return std::unexpected(CliError{std::move(requests.error())});
      for (auto& request : *requests) targets.emplace_back(item.collection.name(), std::move(request));
    }
  }
  if (targets.empty()) return std::unexpected(CliError{EngineError{EngineError::NotASource{path}}});
  return targets;
}

std::string kind_title(RunKind kind) {
  return message_text_with_args("run-kind-label", {{"kind", std::string(run_kind_word(kind))}});
}

// The worst step level, by `ResultLevel`'s order; no results give Success.
ResultLevel highest_level(const std::vector<RunResult>& results) {
  ResultLevel level = ResultLevel::Success;
  for (const auto& result : results) level = std::max(level, step_result_level(result));
  return level;
}

// With --verbose a restore dry run also names the files it would replace (--json has them in
// its events).
void log_replaced_names(const Collection& collection, const std::vector<RunResult>& results) {
  // Nothing is logged when rustic's log is hidden or the output is JSON lines.
  if (style_flags().hide_rustic_log || style_flags().json_lines) return;
  for (const auto& result : results) {
    if (auto names = replaced_names_text(result)) {
      write_log_record(log_target::quarrytide, LogLevel::Info, collection.name(), *names);
    }
  }
}

// The level is taken before `drop_board_rows`, so results already printed with finished runs still
// count toward the command's outcome even though the final board leaves them out.
ResultLevel finish_collection(const Configuration& configuration, const Collection& collection,
                              std::vector<RunResult> results, std::string_view title,
                              const Ledger* ledger = nullptr) {
  log_replaced_names(collection, results);
  CollectionOutcome outcome{collection.name(), std::move(results)};
  const ResultLevel level = highest_level(outcome.results);
  drop_board_rows(outcome);
  print_final_board(outcome, title);
  notify_collection_on_change(configuration, collection, ledger);
  return level;
}

}  // namespace

bool report_no_profiles(const std::vector<Collection>& collections, std::uint8_t configuration_level) {
  // With no collection but a configuration problem (a nonzero level) nothing is written and false
  // comes back.
  if (!collections.empty() || configuration_level != 0) return false;
  emit_log_event(std::nullopt, log_event::NoProfiles{profile_folders_text()});
  return true;
}

RunKind restore_kind(bool dry_run, const RestoreOptions& options) {
  // Any of these options makes a dry run a real restore kind, so only a plain `--dry-run` is a
  // test restore.
  const bool test = dry_run && !options.at && !options.to && !options.missing && !options.path;
  return test ? RunKind::TestRestore : RunKind::Restore;
}

std::expected<ResultLevel, CliError> run_request_command(PreparedCommand& prepared, RunKind kind,
                                                         const RestoreOptions& options,
                                                         const std::optional<std::string>& source,
                                                         std::vector<RunResult>* kept) {
  const Configuration& configuration = prepared.configuration;
  const StateStore& store = prepared.context.store;
  auto scopes = selection_scopes(configuration);
  if (!scopes) return std::unexpected(CliError{std::move(scopes.error())});

  std::vector<std::pair<std::string, Request>> targets;
  // With `source`, targets come only from collections holding that path; otherwise every scope's
  // resolved targets are joined in scope order.
  if (source) {
    auto found = source_targets(configuration, *scopes, kind, options, *source);
    if (!found) return std::unexpected(std::move(found.error()));
    targets = std::move(*found);
  } else {
    for (const auto& scope : *scopes) {
      auto resolved = resolve_request_targets(configuration, scope, kind, options);
      if (!resolved) return std::unexpected(CliError{std::move(resolved.error())});
      for (auto& target : *resolved) targets.push_back(std::move(target));
    }
  }

  const auto collections = list_collections(configuration);
  std::vector<PlannedRun> planned;
  for (auto& [name, request] : targets) {
    // A target whose collection is not listed is dropped without a planned run.
    auto collection = std::ranges::find_if(collections, [&](const Collection& c) { return c.name() == name; });
    if (collection == collections.end()) continue;
    // The enqueue gives one of three entries: an error kept as Failed text, a new guard this
    // command owns, or a join onto a run already queued.
    auto entered = enqueue_request(configuration, store, *collection, std::move(request), Trigger::Cli);
    if (!entered) {
      planned.push_back({name, PreparedEntry{PreparedEntry::Failed{to_long_text(entered.error())}}});
    } else if (auto* guard = std::get_if<RunGuard>(&*entered)) {
      planned.push_back({name, PreparedEntry{PreparedEntry::Own{std::move(*guard)}}});
    } else {
      planned.push_back({name, PreparedEntry{PreparedEntry::Join{std::get<AlreadyQueued>(*entered).record}}});
    }
  }
  // Queued entries are shown all at once and drawn with one render, before any run starts.
  if (run_board().is_on()) {
    for (const auto& run : planned) {
      if (auto key = board_key(run)) queue_board_entry(*key, board_text(run));
    }
    render_run_board();
  }

  const std::string title = kind_title(kind);
  const auto listed = list_collections(configuration);
  const std::uint8_t configuration_level = log_configuration_warnings(configuration);
  // With nothing to run, every planned run is discarded, which removes stored queued records and
  // board entries.
  if (report_no_profiles(listed, configuration_level)) {
    for (auto& run : planned) discard_planned(store, std::move(run));
    return ResultLevel::Warning;
  }

  // The configuration's level is capped at 2 before the cast, e.g. 3 becomes 2.
  ResultLevel outcome = static_cast<ResultLevel>(std::min<std::uint8_t>(configuration_level, 2));
  const Services& services = *configuration.services;
  // One in-flight set is shared by every collection's sequence.
  const auto inflight = std::make_shared<InflightSet>();
  for (const auto& collection : listed) {
    // On stop the rest of the collections are skipped; their planned runs are discarded at the
    // end.
    if (services.stopping()) break;
    std::vector<PreparedEntry> entries;
    // Moves this collection's entries in plan order and erases them, so `planned` keeps only other
    // collections' entries.
    for (auto it = planned.begin(); it != planned.end();) {
      if (it->collection != collection.name()) {
        ++it;
        continue;
      }
      entries.push_back(std::move(it->entry));
      it = planned.erase(it);
    }
    auto sequence = run_cli_requests(std::move(entries), store,
                                     CliRunServices{.configuration = &configuration,
                                                    .registry = run_registry(*configuration.services),
                                                    .refresh_board =
                                                        [](const std::optional<RunKey>& run) {
                                                          // Unlike `refresh_run_board`, this redraws even when
                                                          // no queued entry was removed.
                                                          if (auto key = board_key(run)) run_board().unqueue(*key);
                                                          render_run_board();
                                                        },
                                                    .inflight = inflight},
                                     ProcessSignal::instance());
    std::vector<RunResult> results;
    while (auto result = sequence.next()) results.push_back(std::move(*result));
    render_run_board();
    // Copies go to `kept` before `finish_collection` takes the results.
    if (kept != nullptr) kept->insert(kept->end(), results.begin(), results.end());
    outcome = std::max(outcome, finish_collection(configuration, collection, std::move(results), title));
    // A run whose record was not kept has failed whatever its steps did.
    if (sequence.lost_a_record()) outcome = ResultLevel::Failure;
  }
  // What remains belongs to collections not listed or not reached before a stop.
  for (auto& run : planned) discard_planned(store, std::move(run));
  return outcome;
}

ResultLevel run_due_command(PreparedCommand& prepared) {
  const Configuration& configuration = prepared.configuration;
  const StateStore& store = prepared.context.store;
  // Missing listings are run before any schedule is evaluated.
  run_missing_listings(configuration);
  const std::string title = message_text("cli-due");
  const auto collections = list_collections(configuration);
  const std::uint8_t configuration_level = log_configuration_warnings(configuration);
  if (report_no_profiles(collections, configuration_level)) return ResultLevel::Warning;
  ResultLevel outcome = static_cast<ResultLevel>(std::min<std::uint8_t>(configuration_level, 2));
  const Services& services = *configuration.services;
  InflightSet inflight;
  // One reading of the ledger serves the pass: the evaluation keeps it current with the marks it
  // saves, and only a run of the pass has it read again. A failed reading is tried again.
  std::optional<Ledger> ledger;
  for (const auto& collection : collections) {
    if (services.stopping()) break;
    std::vector<RunResult> results;
    std::vector<Request> handled;
    bool lost_record = false;
    // When reading fails, an empty ledger is handed out while `ledger` stays empty, so the next
    // call reads again.
    Ledger unread;
    auto current_ledger = [&]() -> Ledger& {
      if (!ledger) {
        auto read = read_ledger(store);
        if (!read) {
          emit_log_event(collection.name(), log_event::StateUnread{to_long_text(read.error())});
          unread = Ledger{};
          return unread;
        }
        ledger = std::move(*read);
      }
      return *ledger;
    };
    while (!services.stopping()) {
      const Timestamp now = configuration.services->now();
      Ledger& evaluated = current_ledger();
      // The evaluated ledger is passed as the place for the marks, which keeps the cached reading
      // current.
      auto due = due_requests(configuration, collection, evaluated, now, &evaluated);
      if (!due) {
        results.push_back(run_result::Error{to_long_text(due.error())});
        break;
      }
      const RunsNow runs = runs_now(std::move(*due), now);
      // The first request not handled yet in this pass; each equal request runs at most once per
      // collection, which also ends the loop when runs do not clear what is due.
      auto next = std::ranges::find_if(
          runs.now, [&](const Request& request) { return std::ranges::find(handled, request) == handled.end(); });
      if (next == runs.now.end()) break;
      handled.push_back(*next);
      // A dry run reserves nothing and moves on to the next unhandled request.
      if (prepared.context.dry_run) {
        results.push_back(run_result::WouldRun{run_kind_label_text(*next, collection.name())});
        continue;
      }
      RunGuard guard = reserve_run(store, collection.name(), *next, Trigger::Schedule);
      // The run changes the ledger, so the next evaluation reads it again.
      ledger.reset();
      RequestResults executed = execute_request(configuration, collection, std::move(guard), inflight);
      for (auto& result : executed.results) results.push_back(std::move(result));
      if (!executed.record_kept) lost_record = true;
      // A cancelled run ends this collection's pass; later collections still run unless the
      // services stop.
      if (executed.status == RunStatus::Cancelled) break;
    }
    // A dry run says so wherever its output goes; a real one only to a terminal, so that cron
    // mails nothing when nothing was due.
    if (results.empty() && (prepared.context.dry_run || sys::is_terminal(1))) {
      // With nothing run, the soonest next run is named; a failed evaluation gives a plain
      // NothingDue.
      const Timestamp now = configuration.services->now();
      std::optional<DueRequest> soonest;
      if (auto due = due_requests(configuration, collection, current_ledger(), now)) {
        soonest = runs_now(std::move(*due), now).next;
      }
      if (soonest) {
        results.push_back(run_result::NothingDue{NextRun{run_kind_label_text(soonest->request, collection.name()), *soonest->due}});
      } else {
        results.push_back(run_result::NothingDue{});
      }
    }
    // The ledger is passed only while a reading is cached, i.e. none was reset by a run without
    // reading again.
    outcome = std::max(outcome, finish_collection(configuration, collection, std::move(results), title,
                                                  ledger ? &*ledger : nullptr));
    if (lost_record) outcome = ResultLevel::Failure;
  }
  return outcome;
}

}  // namespace quarrytide
