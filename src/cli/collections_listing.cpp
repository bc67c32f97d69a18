/*
 * Builds the `collections` command's output from a `CollectionsListing`, in one of two forms. The
 * board text is a tree of `BoardLine` nodes rendered by `write_tree_prefix`. The JSON form copies
 * the status document's keys into one ordered object and adds the folders and profiles.
 * `refresh_collections` drives the command: it runs missing listings, optionally refreshes each
 * collection and shows its final board, then builds the listing once and writes one form to
 * standard output. Labels and sentences come from message keys. Profile names, folders, notices
 * and profile errors pass through `printable_text` with line feeds replaced, so each stays on its
 * own line.
 */
#include "cli/collections_listing.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/byte_size.hpp"
#include "base/control_text.hpp"
#include "base/i18n.hpp"
#include "base/json.hpp"
#include "base/live_area.hpp"
#include "base/log_sink.hpp"
#include "base/style.hpp"
#include "base/time_text.hpp"
#include "cli/interruption.hpp"
#include "cli/run_board.hpp"
#include "engine/listing_workers.hpp"
#include "engine/snapshot_groups.hpp"
#include "health/issue_text.hpp"
#include "health/status_json.hpp"
#include "health/status_notify.hpp"
#include "runs/run_texts.hpp"
#include "runs/step_board.hpp"
#include "rustic/bin.hpp"
#include "sys/stream_io.hpp"

namespace quarrytide {

namespace {

// The separator goes only between items, e.g. {"a", "b"} with ", " gives "a, b", and an empty
// vector gives an empty string.
std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string text;
  for (const auto& item : texts) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

std::string label(std::string_view key) { return message_text(key); }
std::string bold_label(std::string_view key) { return bold_text(label(key)); }

std::string labelled(std::string_view key, std::string_view value) {
  return fmt::format("{}: {}", bold_label(key), value);
}

// Both helpers pass the current style's colour flag, so the choice to colour is made at each call,
// not once.
std::string warning_text(std::string_view text) { return color_warning_error(style_flags().colour, LogLevel::Warn, text); }
std::string failure_text(std::string_view text) { return color_warning_error(style_flags().colour, LogLevel::Error, text); }

// The glyph is chosen by casting the level to `GlyphState`, and the text is coloured as the log
// level that matches the result level.
std::string level_line(ResultLevel level, std::string_view text) {
  return fmt::format("{} {}", colored_status_glyph(static_cast<GlyphState>(level)),
                     color_warning_error(style_flags().colour, log_level_of(level), text));
}

std::string kind_label(std::string_view kind) { return message_text_with_args("run-kind-label", {{"kind", std::string(kind)}}); }

// "@daily (next 2026-03-02 00:00), last 2 days ago", "manual, no check yet", "0 3 * * * (next
// 2026-03-02 03:00), failed 2 times in a row".
std::string schedule_text(std::string_view kind, const std::optional<StepSchedule>& schedule, const StepState& state,
                          Timestamp now) {
  // The cron part comes first. No schedule gives the unscheduled label, a schedule with an error
  // gives that error, and one with a next time gives its text with the next local minute;
  // otherwise it is the bare schedule text. A step that never ran ends with the not-yet sentence.
  // Otherwise a failing step shows its count of failures in a row, and a done step shows its age
  // relative to `now`.
  std::string cron;
  if (!schedule) {
    cron = label("collections-unscheduled");
  } else if (schedule->error) {
    cron = message_text_with_args("collections-unschedulable", {{"error", *schedule->error}});
  } else if (schedule->next) {
    cron = message_text_with_args("collections-next", {{"cron", schedule->text}, {"next", format_local_minute(*schedule->next)}});
  } else {
    cron = schedule->text;
  }
  if (std::holds_alternative<step_state::Never>(state)) {
    return message_text_with_args("collections-not-yet",
                                  {{"cron", cron}, {"step", kind_label(kind)}, {"kind", std::string(kind)}});
  }
  std::string ran;
  if (const auto* failing = std::get_if<step_state::Failing>(&state)) {
    ran = message_text_with_args("collections-failing", {{"failures", static_cast<std::int64_t>(failing->failures)}});
  } else {
    ran = format_age_text(std::get<step_state::Done>(state).at, now).text;
  }
  return message_text_with_args("collections-scheduled", {{"cron", cron}, {"ran", ran}, {"kind", std::string(kind)}});
}

BoardLine schedule_line(std::string_view kind, const std::optional<StepSchedule>& schedule, const StepState& state,
                        Timestamp now) {
  // The line's heading is the kind's label in bold with its first letter made upper case, followed
  // by the schedule sentence.
  return BoardLine{fmt::format("{}: {}", bold_text(upper_case_first(kind_label(kind))), schedule_text(kind, schedule, state, now)),
                   {}};
}

BoardLine source_node(const CollectionsListing& listing, const std::string& collection,
                      const std::vector<std::string>& paths) {
  // The inventory is looked up with the collection's name for both the collection and the
  // repository, so the sources are counted in the primary repository's snapshots. Source and
  // snapshot paths are compared as `join_sorted_unique` strings, and the newest matching snapshot
  // wins.
  const Inventory* inventory = find_inventory(listing, collection, collection);
  const Snapshot* latest = nullptr;
  if (inventory && inventory->result) {
    const std::string wanted = join_sorted_unique(paths);
    for (const auto& snapshot : inventory->result->snapshots) {
      if (join_sorted_unique(snapshot.paths) != wanted) continue;
      if (!latest || snapshot.time > latest->time) latest = &snapshot;
    }
  }
  const std::string unknown = label("collections-unknown");
  // File count and size are shown only when the newest matching snapshot has a summary; with no
  // match, or no summary, both show the unknown label.
  const bool known = latest && latest->summary;
  return BoardLine{bold_text(joined(paths, ", ")),
                   {BoardLine{labelled("collections-files", known ? std::to_string(latest->summary->total_files_processed) : unknown), {}},
                    BoardLine{labelled("collections-size", known ? byte_size_text(latest->summary->total_bytes_processed) : unknown), {}}}};
}

void write_other_profiles(const CollectionsListing& listing, std::string& out) {
  std::vector<BoardLine> groups;
  // Profiles are grouped by kind in the fixed order inherited, unused, invalid. An empty group is
  // left out. With no group at all, nothing is written, not even the heading. A profile's error
  // follows its name in failure colour.
  for (ProfileKind kind : {ProfileKind::Inherited, ProfileKind::Unused, ProfileKind::Invalid}) {
    BoardLine group{bold_text(display_profile_kind(kind)), {}};
    for (const auto& entry : listing.profiles) {
      if (entry.kind != kind) continue;
      std::string text = bold_text(printable_text(entry.name, LineFeeds::Replace));
      if (entry.error) text = fmt::format("{}: {}", text, failure_text(printable_text(*entry.error, LineFeeds::Replace)));
      group.children.push_back(BoardLine{std::move(text), {}});
    }
    if (!group.children.empty()) groups.push_back(std::move(group));
  }
  if (groups.empty()) return;
  out += "\n" + bold_label("collections-other") + "\n" + write_tree_prefix(groups);
}

// These are the kind words of the JSON output. The return after the switch covers a value outside
// the listed enumerators, which also gives "broken".
std::string kind_word(ProfileKind kind) {
  switch (kind) {
    case ProfileKind::BackupProfile:
      return "backup-profile";
    case ProfileKind::CopyTarget:
      return "copy-target";
    case ProfileKind::Inherited:
      return "inherited";
    case ProfileKind::Unused:
      return "unused";
    case ProfileKind::Invalid:
      return "broken";
  }
  return "broken";
}

// Each warning becomes an object with a kind and that kind's own fields, always followed by
// "level": "warning" and the same text the board shows. "password-file" appears only when the
// exposed warning has one.
OrderedJson warning_json(const ProfileWarning& warning) {
  OrderedJson value = OrderedJson::object();
  if (const auto* hidden = std::get_if<profile_warning::Hidden>(&warning)) {
    value["kind"] = "hidden";
    value["read"] = hidden->read;
    value["hidden"] = hidden->hidden;
  } else if (const auto* exposed = std::get_if<profile_warning::Exposed>(&warning)) {
    value["kind"] = "readable-password";
    value["profile"] = exposed->profile;
    if (exposed->password_file) value["password-file"] = *exposed->password_file;
  } else {
    const auto& ignored = std::get<profile_warning::Ignored>(warning).setting;
    value["kind"] = "ignored";
    value["key"] = ignored.key;
    if (const auto* follows = std::get_if<IgnoredReason::FollowsProfiles>(&ignored.why.value)) {
      value["why"] = OrderedJson{{"follows-profiles", follows->profiles}};
    } else {
      // An ignored setting whose reason is neither following profiles nor unknown is written as
      // "environment-only".
      value["why"] = std::holds_alternative<IgnoredReason::Unknown>(ignored.why.value) ? "unknown" : "environment-only";
    }
  }
  value["level"] = "warning";
  value["text"] = write_hidden_profile_warning(warning);
  return value;
}

// The refresh of one collection with its final board, then a notification check.
ResultLevel refresh_and_show(const Configuration& configuration, const Collection& collection, std::string_view title) {
  // The collection's level is the highest of its step results' levels, starting from Success, so a
  // refresh with no results counts as Success. The queued rows are dropped before the final board
  // is printed, and the notification check comes last.
  CollectionOutcome outcome{collection.name(), refresh_collection(configuration, collection)};
  ResultLevel level = ResultLevel::Success;
  for (const auto& result : outcome.results) level = std::max(level, step_result_level(result));
  drop_board_rows(outcome);
  print_final_board(outcome, title);
  notify_collection_on_change(configuration, collection);
  return level;
}

}  // namespace

// A hidden warning names the file read and lists the hidden names after ", ". Exposed passwords
// and ignored settings use their own text functions.
std::string write_hidden_profile_warning(const ProfileWarning& warning) {
  if (const auto* hidden = std::get_if<profile_warning::Hidden>(&warning)) {
    return message_text_with_args("collections-warning-hidden",
                                  {{"read", hidden->read}, {"hidden", joined(hidden->hidden, ", ")}});
  }
  if (const auto* exposed = std::get_if<profile_warning::Exposed>(&warning)) return exposed_password_text(*exposed);
  return display_setting_ignored(std::get<profile_warning::Ignored>(warning).setting);
}

BoardLine collection_summary_sections(const CollectionsListing& listing, const CollectionHealth& collection,
                                      const RepoSummary& repository) {
  const std::string& name = collection.primary.name;
  // The repository is the primary one when its name equals the collection's primary name. Because
  // the inventory is looked up by collection and repository, each copy target shows its own
  // snapshots and size.
  const bool primary = repository.name == name;
  const Inventory* inventory = find_inventory(listing, name, repository.name);
  const RepoInfo* info = inventory && inventory->result ? &*inventory->result : nullptr;
  const std::string unknown = label("collections-unknown");
  const ProfileEntry* entry = find_entry(listing, repository.name);

  BoardLine node{fmt::format("{} ({})", bold_text(repository.name),
                             label(primary ? "collections-primary" : "collections-copy-target")),
                 {}};
  // Without a profile entry or file, the profile value is left empty rather than shown as unknown.
  // The snapshot count shows unknown when the repository is marked missing, even if an inventory
  // was read.
  node.children.push_back({labelled("collections-profile", entry && entry->file ? *entry->file : ""), {}});
  node.children.push_back({labelled("collections-location", repository.repository.value_or("")), {}});
  node.children.push_back(
      {labelled("collections-snapshots", info && !repository.missing ? std::to_string(info->snapshots.size()) : unknown), {}});
  node.children.push_back({labelled("collections-size", info && info->stored ? byte_size_text(*info->stored) : unknown), {}});
  BoardLine schedules{bold_label("collections-schedules"), {}};
  // The primary repository shows the backup line with the collection's backup state. A copy target
  // shows a copy line that uses the collection's backup schedule with the target's own copy state.
  // Check and prune always use the repository's own schedules.
  if (primary) {
    schedules.children.push_back(schedule_line("backup", collection.backup_schedule, backup_state(collection), listing.now));
  } else {
    schedules.children.push_back(schedule_line("copy", collection.backup_schedule, repository.copy_state, listing.now));
  }
  schedules.children.push_back(schedule_line("check", repository.check_schedule, repository.check_state, listing.now));
  schedules.children.push_back(schedule_line("prune", repository.prune_schedule, repository.prune_state, listing.now));
  node.children.push_back(std::move(schedules));
  return node;
}

std::string render_collections_board(const CollectionsListing& listing) {
  // The sections come in this order: folders, unreadable folders as failure lines, the
  // untested-rustic warning, the state notice, each collection, and then the other profiles.
  std::string out = bold_label("collections-directories") + "\n";
  std::vector<BoardLine> folders;
  for (const auto& folder : listing.folders) folders.push_back({printable_text(folder, LineFeeds::Replace), {}});
  out += write_tree_prefix(folders);
  for (const auto& unreadable : listing.unreadable_folders) {
    out += level_line(ResultLevel::Failure, printable_text(unreadable, LineFeeds::Replace)) + "\n";
  }
  if (listing.report.untested) {
    out += fmt::format("{} {}\n", colored_status_glyph(GlyphState::Warning),
                       warning_text(display_rustic_untested(*listing.report.untested)));
  }
  if (listing.report.state_notice) {
    // The command line has no dismissal of its own: the line says where to dismiss it.
    const std::string notice = message_text_with_args(
        "collections-state-notice", {{"notice", describe_state_notice(*listing.report.state_notice)}});
    out += fmt::format("{} {}\n", colored_status_glyph(GlyphState::Warning),
                       warning_text(printable_text(notice, LineFeeds::Replace)));
  }
  bool shown = false;
  for (const auto& collection : listing.report.collections) {
    const std::string& name = collection.primary.name;
    const ProfileEntry* entry = find_entry(listing, name);
    // A collection is skipped when its profile has no entry or its entry has an error. `shown`
    // records whether any collection got through; if none did, a single warning says there are no
    // collections.
    if (!entry || entry->error) continue;
    shown = true;
    const std::string word = display_level_word(collection.level);
    out += fmt::format("\n{}  {} {}\n", bold_text(printable_text(name, LineFeeds::Replace)),
                       colored_status_glyph(static_cast<GlyphState>(collection.level)),
                       collection.level == ResultLevel::Success ? word
                                                                : color_warning_error(style_flags().colour, log_level_of(collection.level), word));
    std::vector<BoardLine> tree;
    BoardLine issues{bold_label("collections-issues"), issue_lines(collection, listing.now)};
    // Issues gather the collection's own issue lines plus every warning of its profile and of its
    // targets' profiles, except ignored settings, which the board leaves out. The issues heading
    // appears only when something is under it; sources and repositories always appear.
    const auto add_profile_problems = [&](std::string_view profile) {
      const ProfileEntry* owner = find_entry(listing, profile);
      if (!owner) return;
      for (const auto& warning : owner->warnings) {
        if (!std::holds_alternative<profile_warning::Ignored>(warning)) {
          issues.children.push_back(BoardLine{level_line(ResultLevel::Warning, write_hidden_profile_warning(warning)), {}});
        }
      }
    };
    add_profile_problems(name);
    for (const auto& target : collection.targets) add_profile_problems(target.name);
    if (!issues.children.empty()) tree.push_back(std::move(issues));

    BoardLine sources{bold_label("collections-sources"), {}};
    for (const auto& paths : entry->sources) sources.children.push_back(source_node(listing, name, paths));
    tree.push_back(std::move(sources));

    BoardLine repositories{bold_label("collections-repositories"), {}};
    repositories.children.push_back(collection_summary_sections(listing, collection, collection.primary));
    for (const auto& target : collection.targets) {
      repositories.children.push_back(collection_summary_sections(listing, collection, target));
    }
    tree.push_back(std::move(repositories));
    out += write_tree_prefix(tree);
  }
  if (!shown) {
    out += fmt::format("\n{} {}\n", colored_status_glyph(GlyphState::Warning), warning_text(label("collections-no-collections")));
  }
  write_other_profiles(listing, out);
  return out;
}

std::string write_collections_json(const CollectionsListing& listing) {
  const Json document = write_status_document(listing.report);
  // A status document that is not an object gives a bare empty line instead of a JSON object.
  if (!document.is_object()) return "\n";
  OrderedJson line = OrderedJson::object();
  // Each value is turned into `OrderedJson` by dumping and parsing it again. The keys keep the
  // order `items()` yields, and the keys added below come after them.
  for (const auto& [key, value] : document.items()) line[key] = OrderedJson::parse(value.dump());
  line["directories"] = listing.joined_folders;
  OrderedJson profiles = OrderedJson::array();
  for (const auto& entry : listing.profiles) {
    OrderedJson value = OrderedJson::object();
    value["name"] = entry.name;
    value["kind"] = kind_word(entry.kind);
    // A missing file or error is written as JSON null, so every profile object has the same keys.
    value["file"] = entry.file ? OrderedJson(*entry.file) : OrderedJson(nullptr);
    value["copy_target_of"] = entry.copy_target_of;
    OrderedJson sources = OrderedJson::array();
    for (const auto& paths : entry.sources) sources.push_back(joined(paths, ", "));
    value["sources"] = std::move(sources);
    value["targets"] = entry.targets;
    value["forgets"] = entry.forgets;
    OrderedJson warnings = OrderedJson::array();
    for (const auto& warning : entry.warnings) warnings.push_back(warning_json(warning));
    value["warnings"] = std::move(warnings);
    value["error"] = entry.error ? OrderedJson(*entry.error) : OrderedJson(nullptr);
    profiles.push_back(std::move(value));
  }
  line["profiles"] = std::move(profiles);
  // An indent of -1 keeps the JSON on one line. The replace handler writes invalid UTF-8 in
  // strings as U+FFFD instead of throwing. The newline ends the JSON line.
  return line.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace) + "\n";
}

ResultLevel refresh_collections(PreparedCommand& prepared, bool refresh) {
  const Configuration& configuration = prepared.configuration;
  ResultLevel running = ResultLevel::Success;
  // Missing listings run first, so the listing below can find inventories. The refresh loop stops
  // before the next collection once a stop is requested. The highest level reached so far is
  // passed into the listing as `running`.
  run_missing_listings(configuration);
  if (refresh) {
    const std::string title = message_text("cli-refresh");
    for (const auto& collection : list_collections(configuration)) {
      if (configuration.services->stopping()) break;
      running = std::max(running, refresh_and_show(configuration, collection, title));
    }
  }

  const CollectionsListing listing = collections_listing(configuration, running);
  const std::string text = style_flags().json_lines ? write_collections_json(listing) : render_collections_board(listing);
  // The live lines are emptied before the listing is written. The text goes to file descriptor 1.
  set_live_lines({});
  ignore_error(sys::write_all(1, text), "a listing that cannot be written has nobody to tell");
  // No collection at all backs nothing up: not a degraded state but a failing one.
  if (listing.report.unconfigured) return ResultLevel::Failure;
  return listing.report.level;
}

}  // namespace quarrytide
