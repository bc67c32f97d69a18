/*
 * Runs the snapshot step of a collection. run_backup_step first asks guard_paths whether a
 * scheduled backup must be held back. A dry run only estimates through dry_run_outcome. Otherwise
 * prepare_primary decides how the primary is met (already there, made by "--init", or created from
 * a target by a copy or by create_with_targets), and back_up runs rustic under a write hold and
 * reads back the snapshots it made. record_backup_sources then ties those snapshots to the sources
 * and waits until the primary lists them. Skipped items, a parent tree problem and shrunk path
 * sets are gathered as extras, pushed after finish_step, and saved as the step's warnings.
 */
#include "engine/backup_step.hpp"

#include <algorithm>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "base/i18n.hpp"
#include "base/utf8_text.hpp"
#include "engine/copy_step.hpp"
#include "engine/copy_watermarks.hpp"
#include "engine/holds.hpp"
#include "engine/listing_wait.hpp"
#include "engine/path_sets.hpp"
#include "engine/repo_creation.hpp"
#include "engine/result_text.hpp"
#include "engine/rustic_steps.hpp"
#include "engine/snapshot_groups.hpp"
#include "engine/snapshot_listing.hpp"
#include "engine/step_outcome.hpp"
#include "engine/step_rows.hpp"
#include "engine/step_support.hpp"
#include "profiles/configuration.hpp"
#include "rustic/output.hpp"
#include "rustic/stats.hpp"
#include "state/ledger_store.hpp"
#include "state/repo_facts.hpp"
#include "state/state_error.hpp"

namespace quarrytide {
namespace {

// The Skipped result lists at most this many items, while its count keeps the full number.
constexpr std::size_t listed_skipped_items = 5;
// The prefix that parent_problem looks for in rustic's warnings.
constexpr std::string_view parent_warning = "ignoring error when loading parent tree";

// Cuts a trailing " (os error N)" at its last occurrence, and only when the text ends with ")": "x
// (os error 5)" becomes "x", and "x (os error 5) y" stays as it is.
std::string without_os_error(std::string_view text) {
  const auto at = text.rfind(" (os error ");
  if (at != std::string_view::npos && text.ends_with(")")) text = text.substr(0, at);
  return std::string(text);
}

// A source that ran before but has no sources present now; its snapshot paths are learned from the
// backup in record_backup_sources.
bool hook_dependent(const BackupSource& source) { return source.has_run_before && !source.sources_present; }

// What one backup run yields: the new snapshot ids, the unread items, and any parent tree that
// could not be loaded.
struct Attempt {
  std::vector<SnapshotId> ids;
  std::vector<UnreadItem> skipped;
  std::optional<run_result::ParentUnreadable> parent;
};

// Keeps one item per path, with the first error reported for it; later reports of the same path
// are skipped.
std::vector<UnreadItem> skipped_items(const RusticOutput& output) {
  std::vector<UnreadItem> items;
  for (const auto& unread : output.errors.unread) {
    if (std::ranges::any_of(items, [&](const UnreadItem& item) { return item.path == unread.item; })) continue;
    items.push_back({unread.item, without_os_error(unread.error.message)});
  }
  return items;
}

// rustic's "ignoring error when loading parent tree TreeId(<tree id>): Error: … caused by: <reason>":
// the tree it names (cut as snapshot ids are) and the reason after the last "caused by: ".
std::optional<run_result::ParentUnreadable> parent_problem(const RusticOutput& output, const std::string& repo) {
  // Returns on the first matching warning that has both a tree and a colon; later ones are not
  // read.
  for (const auto& warning : output.errors.warnings) {
    if (!warning.starts_with(parent_warning)) continue;
    std::string_view rest = std::string_view(warning).substr(parent_warning.size());
    const auto colon = rest.find(':');
    auto tree = trim_white_space(rest.substr(0, colon));
    // The 7 drops "TreeId(" and the 8 drops it together with the closing ")", so "TreeId(abc)"
    // leaves "abc".
    if (tree.starts_with("TreeId(") && tree.ends_with(")")) tree = tree.substr(7, tree.size() - 8);
    if (tree.empty() || colon == std::string_view::npos) continue;
    std::string_view reason = trim_white_space(rest.substr(colon + 1));
    constexpr std::string_view cause = "caused by: ";
    // Keeps only the innermost cause: "Error: a caused by: b caused by: c" leaves "c".
    if (const auto at = reason.rfind(cause); at != std::string_view::npos) reason = reason.substr(at + cause.size());
    // The tree is cut to its first 8 characters, as snapshot ids are.
    return run_result::ParentUnreadable{repo, std::string(tree.substr(0, 8)), without_os_error(reason)};
  }
  return std::nullopt;
}

// True only when the ledger has this collection's snapshot step and that step has a last success
// recorded.
bool last_backup_ok(const Ledger& ledger, const std::string& collection) {
  const auto step = ledger.last_steps.find(SnapshotStep{collection});
  return step != ledger.last_steps.end() && step->second.last_ok.has_value();
}

// The texts of the dry run's entries that are missing or empty.
std::vector<std::string> empty_entries(const BackupDryRun& plan) {
  // A record with a summary of zero processed files counts as empty, and its paths are joined with
  // commas; a record without a summary is not counted. Every unreadable path is added as it is.
  std::vector<std::string> texts;
  for (const auto& record : plan.records) {
    if (record.summary && record.summary->total_files_processed == 0) {
      texts.push_back(fmt::format("{}", fmt::join(record.paths, ",")));
    }
  }
  for (const auto& [path, why] : plan.unreadable) texts.push_back(path);
  return texts;
}

// The paths that the guard of a scheduled backup finds missing or emptied; none to go ahead.
std::vector<std::string> guard_paths(const Configuration& configuration, const RunContext& context) {
  const Collection& collection = context.collection();
  // Only scheduled live runs with a state store are guarded; manual runs and runs without a store
  // always go ahead.
  if (!configuration.services->store || !context.live_run || context.live_run->trigger() != Trigger::Schedule) {
    return {};
  }
  // A collection whose last snapshot step ended well is not guarded.
  if (last_backup_ok(load_ledger(*configuration.services->store), collection.name())) return {};
  const Repository primary = collection.primary();
  auto listing = list_repo_snapshots(configuration, context, primary);
  // A failure to list, hold or dry-run lets the backup go ahead rather than hold it back.
  if (!listing) return {};
  // Only sources that already have snapshots from this host can be held back.
  const auto sources = sources_with_host_snapshots(collection.profile->sources, *listing);
  if (sources.empty()) return {};
  const RepoHold entries[] = {{primary, RepoUse::Read}};
  auto holds = acquire_holds(configuration, context, CpuHold::No, entries);
  if (!holds) return {};
  RunCallSink sink = context.sink;
  auto plan = run_backup_dry_run(configuration, sink, primary);
  if (!plan) return {};
  // The dry run's empty or unreadable entries are matched against those sources by
  // held_back_paths.
  return held_back_paths(sources, empty_entries(*plan));
}

StepOutcome dry_run_outcome(const Configuration& configuration, const RunContext& context) {
  const Repository primary = context.collection().primary();
  // A primary that cannot be listed is reported as one the run would create, without any dry run.
  if (!list_repo_snapshots(configuration, context, primary)) return run_result::WouldCreatePrimary{primary.profile_name()};
  const RepoHold entries[] = {{primary, RepoUse::Read}};
  auto holds = acquire_holds(configuration, context, CpuHold::No, entries);
  if (!holds) return std::unexpected(to_long_text(holds.error()));
  RunCallSink sink = context.sink;
  auto plan = run_backup_dry_run(configuration, sink, primary);
  if (!plan) return std::unexpected(to_long_text(plan.error()));
  // Unreadable entries turn the estimate into a failure that lists them.
  if (!plan->unreadable.empty()) return std::unexpected(engine_text({EngineError::NotBackedUp{plan->unreadable}}));
  // Sums over the records that have a summary: records of 10 files and 1000 bytes and of 5 files
  // and 500 bytes give 15 files and 1500 bytes.
  run_result::WouldBackUp would{primary.profile_name(), 0, 0};
  for (const auto& record : plan->records) {
    if (!record.summary) continue;
    would.files += record.summary->total_files_processed;
    would.bytes += record.summary->total_bytes_processed;
  }
  return would;
}

// What a finished backup saved. It counts only when its summary says so; exit 3 means saved with
// unread items, and only with such a summary.
std::expected<Attempt, std::string> backup_attempt(const RusticOutput& output,
                                                   std::expected<std::vector<SnapshotId>, std::string> saved,
                                                   const SemanticVersion& version, const std::string& repo) {
  // Exit code 3 is accepted only when the summaries could be read.
  const bool with_unread = output.exit_code == 3 && saved;
  if (!output.success && !with_unread) return std::unexpected(to_long_text(check_rustic_outcome(output).error()));
  // rustic succeeded, but its summaries could not be read.
  if (!saved) return std::unexpected(to_long_text(RusticError{RusticError::Unreadable{version, saved.error(), output.command}}));
  return Attempt{std::move(*saved), skipped_items(output), parent_problem(output, repo)};
}

// How the backup meets its primary: there already, to be created by the backup ("--init"), or
// created just now by this step (the backup runs without "--init" but reports a new repository).
enum class Init { No, Yes, Made };

// A new primary and the new copy targets it may share with other collections are one decision,
// taken while this step holds all of them: a collection that comes second finds the target that
// the first one made and takes its chunker parameters from it, so the copies of both can go there.
// Otherwise the primary is made here with new parameters and each missing target from it.
std::expected<Init, std::string> create_with_targets(const Configuration& configuration, const RunContext& context,
                                                     const std::function<std::string()>& unlisted) {
  const Collection& collection = context.collection();
  const Repository primary = collection.primary();
  // Exclusive holds on the primary and on every target are taken together, so two collections that
  // share a target cannot both decide to create it.
  std::vector<RepoHold> entries{{primary, RepoUse::Exclusive}};
  for (const ProfileModel* target : collection.targets) entries.push_back({Repository{target}, RepoUse::Exclusive});
  std::optional<Repository> donor;
  {
    // These holds are scoped to this block, so the copy from a donor further down runs outside it.
    auto holds = acquire_holds(configuration, context, CpuHold::No, entries);
    if (!holds) return std::unexpected(to_long_text(holds.error()));
    std::vector<Repository> missing;
    for (const ProfileModel* profile : collection.targets) {
      const Repository target{profile};
      // A target on the primary's own repository is refused by its copy step.
      if (target.repository_key() == primary.repository_key()) continue;
      // Forgets the kept listing so that a target another collection made meanwhile is seen.
      forget_kept_listing(*context.state, target.profile_name());
      auto listed = list_repo_snapshots(configuration, context, target);
      // A target that already has snapshots makes the primary's absence an error, not a reason to
      // create it.
      if (listed && !listed->empty()) return std::unexpected(unlisted());
      if (listed) {
        // The first target that lists but has no snapshots becomes the donor.
        if (!donor) donor = target;
      } else if (may_create_repository(configuration, target, listed.error()) == Creatable::Yes) {
        missing.push_back(target);
      }
    }
    if (!donor) {
      auto failed = run_rustic_init(configuration, context, primary);
      if (configuration.services->store) {
        // Clears the stored id under the primary's key.
        ignore_error(record_repo_id(*configuration.services->store, primary.repository_key(), std::nullopt),
                     "the id is learned again at the next hold");
      }
      // Forgotten so that the next listing sees the new repository.
      forget_kept_listing(*context.state, primary.profile_name());
      // The id and the listing are reset above even when init fails.
      if (failed) return std::unexpected(*failed);
      // A target that cannot be made now is made (or its error reported) by its copy.
      for (const Repository& target : missing) {
        ignore_error(create_copy_target(configuration, context, target), "the copy tries to create it again");
      }
      // The backup then runs without "--init", yet back_up still reports the primary as created,
      // because Made is not No.
      return Init::Made;
    }
  }
  // Another collection made a shared target meanwhile: the primary takes its parameters.
  auto copied = run_copy_step(configuration, context, primary, *donor, {});
  if (!copied) return std::unexpected(copied.error());
  // The creation is reported here and No is returned, so the backup neither uses "--init" nor
  // reports the primary as created a second time.
  push_step_result(context, run_result::PrimaryCreated{primary.profile_name(), donor->profile_name()});
  return Init::No;
}

// Whether the backup must create the primary, or the error that ends the step.
std::expected<Init, std::string> prepare_primary(const Configuration& configuration, const RunContext& context) {
  const Collection& collection = context.collection();
  const Repository primary = collection.primary();
  auto listing = list_repo_snapshots(configuration, context, primary);
  // A primary that lists needs no creation.
  if (listing) return Init::No;
  // An error that cannot_open_text can explain ends the step with that text.
  if (auto wrong = cannot_open_text(primary, listing.error())) return std::unexpected(*wrong);
  const std::string error = to_long_text(listing.error());
  const bool missing = listing_says_missing(primary, listing.error());
  const auto unlisted = [&] {
    return engine_text({EngineError::PrimaryUnlisted{primary.profile_name(), error, missing}});
  };
  // A successful backup in the ledger, or a latest entry for the primary, shows the primary
  // existed before, so its absence now is an error.
  bool before = false;
  if (configuration.services->store) {
    const Ledger ledger = load_ledger(*configuration.services->store);
    before = last_backup_ok(ledger, collection.name()) || ledger.latest.contains(primary.profile_name());
  }
  std::optional<Repository> empty_target;
  bool target_has_snapshots = false;
  // Targets that cannot be listed are ignored; any target with snapshots blocks creation, and the
  // first empty one is kept as the source of a copy.
  for (const ProfileModel* target : collection.targets) {
    auto listed = list_repo_snapshots(configuration, context, Repository{target});
    if (!listed) continue;
    if (!listed->empty()) target_has_snapshots = true;
    if (listed->empty() && !empty_target) empty_target = Repository{target};
  }
  if (before || target_has_snapshots) return std::unexpected(unlisted());
  if (may_create_repository(configuration, primary, listing.error()) == Creatable::No) {
    return std::unexpected(unlisted());
  }
  // No targets at all means "--init" (Yes); targets but none listable and empty go to
  // create_with_targets; an empty listed target is copied into a new primary, giving No.
  if (!empty_target && collection.targets.empty()) return Init::Yes;
  if (!empty_target) return create_with_targets(configuration, context, unlisted);
  auto copied = run_copy_step(configuration, context, primary, *empty_target, {});
  if (!copied) return std::unexpected(copied.error());
  push_step_result(context, run_result::PrimaryCreated{primary.profile_name(), empty_target->profile_name()});
  return Init::No;
}

// Steps 5 to 8: the backup itself and what it made.
StepOutcome back_up(const Configuration& configuration, const RunContext& context, Init init,
                    std::vector<RunResult>& extras) {
  const Repository primary = context.collection().primary();
  const std::string& name = primary.profile_name();
  // The backup writes to the primary and takes a CPU hold as well.
  const RepoHold entries[] = {{primary, RepoUse::Write}};
  auto holds = acquire_holds(configuration, context, CpuHold::Yes, entries);
  if (!holds) return std::unexpected(to_long_text(holds.error()));

  set_step_activity(context, std::nullopt, WithDoingLabel::Yes);
  // A placeholder error; each branch below replaces it.
  std::expected<Attempt, std::string> attempt = std::unexpected(std::string());
  std::vector<std::pair<std::string, std::string>> not_backed_up;
  RunCallSink sink = context.sink;
  if (init == Init::Yes && configuration.rustic.dry_run) {
    attempt = std::unexpected(to_long_text(RusticError{RusticError::DryRunCreates{}}));
  } else {
    // At a lower level a profile or the environment would hide the warnings of unread items.
    std::vector<std::string> args{"backup", "--log-level", "info", "--json"};
    if (init == Init::Yes) args.push_back("--init");
    const auto progress = step_progress(context);
    auto output = invoke_rustic(configuration, sink, name, primary.profile->folder, std::move(args),
                                progress ? &*progress : nullptr, false);
    if (!output) {
      attempt = std::unexpected(to_long_text(output.error()));
    } else {
      // rustic's errors are sorted into path and reason pairs. When there are any, the step fails
      // with NotBackedUp, but only after the cleanup below has run.
      not_backed_up = classify_error_output(output->errors.errors);
      auto saved = read_backup_summaries(output->stdout_text);
      if (!not_backed_up.empty()) {
        attempt = Attempt{saved.value_or(std::vector<SnapshotId>{}), skipped_items(*output), parent_problem(*output, name)};
      } else {
        attempt = backup_attempt(*output, std::move(saved), configuration.rustic.binary.version, name);
      }
    }
  }
  // Cleared before any of the returns below, whichever way the backup ended.
  clear_step_activities(context);
  if (init == Init::Yes && configuration.services->store) {
    ignore_error(record_repo_id(*configuration.services->store, primary.repository_key(), std::nullopt),
                 "the id is learned again at the next hold");
    // rustic makes the repository before it reads the sources, so a backup that fails on them
    // still leaves a repository that is there.
    if (!configuration.rustic.dry_run) mark_missing(configuration, primary);
  }
  // Forgotten in every case, so that later listings see the new snapshots.
  forget_kept_listing(*context.state, name);
  if (!attempt) return std::unexpected(attempt.error());
  if (!not_backed_up.empty()) return std::unexpected(engine_text({EngineError::NotBackedUp{not_backed_up}}));

  std::vector<Snapshot> snapshots;
  const RusticAccess access{configuration.services->runner.get(), configuration.rustic.binary.version};
  // Each id is read back from the primary; the first read that fails ends the step.
  for (const auto& id : attempt->ids) {
    auto snapshot = read_snapshots_output(access, sink, name, primary.profile->folder, id.text);
    if (!snapshot) return std::unexpected(to_long_text(snapshot.error()));
    snapshots.push_back(std::move(*snapshot));
  }
  if (auto recorded = record_backup_sources(configuration, context, snapshots); !recorded) {
    return std::unexpected(engine_text(recorded.error()));
  }
  std::vector<std::string> ids;
  for (const auto& snapshot : snapshots) ids.push_back(short_snapshot_id(snapshot.id));
  if (!attempt->skipped.empty()) {
    const auto count = attempt->skipped.size();
    auto items = attempt->skipped;
    // With 12 skipped items, 5 are listed and the count stays 12.
    items.resize(std::min(items.size(), listed_skipped_items));
    extras.push_back(run_result::Skipped{std::move(items), count});
  }
  if (attempt->parent) extras.push_back(*attempt->parent);
  // The created flag is true for both Yes and Made.
  return run_result::BackedUp{name, std::move(ids), init != Init::No};
}

// Reports the held-back paths. With a store, it also ends the step as Cancelled with that result
// and makes the same record the step's only warning.
void hold_back(const Configuration& configuration, const RunContext& context, Timestamp started,
               std::vector<std::string> paths) {
  const Collection& collection = context.collection();
  const RunResult held = run_result::HeldBack{collection.name(), std::move(paths)};
  push_step_result(context, held);
  if (!configuration.services->store) return;
  const StepKey key = SnapshotStep{collection.name()};
  const ResultRecord record = make_result_record(held);
  const LedgerChange changes[] = {StepEnded{.by = run_step_ref(context.live_run.get(), context.sink.current_step()),
                                            .key = key,
                                            .result = record,
                                            .status = RunStatus::Cancelled,
                                            .started = started,
                                            .ended = configuration.services->now()},
                                  StepWarnings{key, {record}}};
  save_state_or_log(*configuration.services->store, collection.name(), changes);
}

}  // namespace

void run_backup_step(const Configuration& configuration, const RunContext& context) {
  // The step does nothing unless it is planned for this run.
  if (!current_planned_step(context)) return;
  const Collection& collection = context.collection();
  const Repository primary = collection.primary();
  // Taken before the guard, so a held-back step records when it started.
  const Timestamp started = configuration.services->now();

  if (auto paths = guard_paths(configuration, context); !paths.empty()) {
    hold_back(configuration, context, started, std::move(paths));
    return;
  }

  StepOutcome outcome;
  std::vector<RunResult> extras;
  // A dry run never creates or writes a repository.
  if (configuration.rustic.dry_run) {
    outcome = dry_run_outcome(configuration, context);
  } else if (auto init = prepare_primary(configuration, context); !init) {
    outcome = std::unexpected(init.error());
  } else {
    outcome = back_up(configuration, context, *init, extras);
  }

  std::vector<std::string> targets;
  for (const ProfileModel* target : collection.targets) targets.push_back(target->name);
  // Copies to every target are marked as owed whatever the outcome, before the step ends.
  save_at_step_end(configuration, context, {CopiesPending{collection.name(), targets}});
  // The primary is measured and shrunk path sets are looked for only after a successful outcome,
  // and only when the primary lists.
  if (outcome) {
    if (auto listing = list_repo_snapshots(configuration, context, primary)) {
      measure_repo(configuration, context, primary);
      for (const auto& hold : shrunk_path_sets(*listing)) {
        // A snapshot without a summary counts as 0 bytes.
        const auto size = [](const Snapshot& s) { return s.summary ? s.summary->total_bytes_processed : 0; };
        // The size of the last held snapshot is shown for comparison; there is none when no
        // snapshot is held.
        extras.push_back(run_result::Shrunk{hold.newest.paths, size(hold.newest),
                                            hold.held.empty() ? std::nullopt : std::optional(size(hold.held.back()))});
      }
    }
  }
  finish_step(configuration, context, started, std::move(outcome));
  if (extras.empty()) return;
  std::vector<ResultRecord> warnings;
  // Extras keep the order they were gathered in: skipped items, then the parent problem, then
  // shrunk sets.
  for (auto& extra : extras) {
    warnings.push_back(make_result_record(extra));
    push_step_result(context, std::move(extra));
  }
  // After the step's end, which clears the warnings of an earlier backup.
  save_at_step_end(configuration, context, {StepWarnings{SnapshotStep{collection.name()}, std::move(warnings)}});
}

std::expected<void, EngineError> record_backup_sources(const Configuration& configuration, const RunContext& context,
                                                       const std::vector<Snapshot>& snapshots) {
  const Collection& collection = context.collection();
  const auto& sources = collection.profile->sources;
  // Path keys of the sources whose paths are already known, that is, every source that is not
  // hook-dependent.
  std::set<std::string> known;
  for (const auto& source : sources) {
    if (!hook_dependent(source)) known.insert(join_sorted_unique(source_snapshot_path(source)));
  }
  std::vector<const Snapshot*> unmatched;
  for (const auto& snapshot : snapshots) {
    if (!known.contains(snapshot_path_key(snapshot))) unmatched.push_back(&snapshot);
  }
  std::vector<const BackupSource*> hooked;
  for (const auto& source : sources) {
    if (hook_dependent(source)) hooked.push_back(&source);
  }
  // Hook-dependent sources are paired with the unmatched snapshots by position, and only when the
  // two counts are equal: two such sources and two unmatched snapshots pair first with first. When
  // the counts differ, nothing is learned.
  if (!hooked.empty() && hooked.size() == unmatched.size()) {
    for (std::size_t i = 0; i < hooked.size(); ++i) {
      const auto& paths = unmatched[i]->paths;
      if (source_snapshot_path(*hooked[i]) == paths) continue;
      if (configuration.services->store) {
        ignore_error(record_hooked_paths(*configuration.services->store, collection.name(), hooked[i]->sources, paths),
                     "the paths are learned again from the next listing");
      }
      // Set even when there is no store to record it in.
      set_source_snapshot_path(*hooked[i], paths);
    }
  }
  // Rebuilt after learning, so that the new paths of hook-dependent sources count as expected.
  std::set<std::string> expected;
  for (const auto& source : sources) expected.insert(join_sorted_unique(source_snapshot_path(source)));
  for (const auto& snapshot : snapshots) {
    // A snapshot that matches no source ends the step with Unexpected.
    if (!expected.contains(snapshot_path_key(snapshot))) {
      return std::unexpected(EngineError{EngineError::Unexpected{short_snapshot_id(snapshot.id), snapshot.paths, expected}});
    }
  }
  auto listing = wait_for_listing(configuration, context, collection.primary(), snapshots);
  if (!listing) return std::unexpected(EngineError{EngineError::UnlistedAfter{to_long_text(listing.error())}});
  for (const auto& snapshot : snapshots) {
    const auto key = copy_key(snapshot);
    // A snapshot missing from the listing fails as Filtered when the profile filters snapshots,
    // and as NotListedYet otherwise.
    if (std::ranges::none_of(*listing, [&](const Snapshot& listed) { return copy_key(listed) == key; })) {
      const std::string id = short_snapshot_id(snapshot.id);
      if (collection.profile->has_snapshot_filter) return std::unexpected(EngineError{EngineError::Filtered{id}});
      return std::unexpected(EngineError{EngineError::NotListedYet{id, collection.primary().profile_name()}});
    }
  }
  return {};
}

}  // namespace quarrytide
