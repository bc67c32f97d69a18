/*
 * Runs the `notify` command over the listed collections. It works out which collections to skip,
 * then for each either logs its outcomes or, when the run board is on, shows a busy notice and
 * prints the outcomes above the board. The level is carried in `mark`, which starts at the
 * configuration's warning level and is passed by reference into each collection's notification.
 */
#include "cli/notify_command.hpp"

#include <algorithm>
#include <set>

#include "base/i18n.hpp"
#include "base/log_sink.hpp"
#include "cli/interruption.hpp"
#include "cli/run_commands.hpp"
#include "cli/run_board.hpp"
#include "cli/shown_names.hpp"
#include "health/status_notify.hpp"
#include "profiles/collection.hpp"
#include "profiles/profile_folders.hpp"
#include "runs/events.hpp"

namespace quarrytide {

namespace {

ResultLevel outcome_level(const NotificationOutcome& outcome) {
  // An undelivered notification is a failure, and one that was not recorded or that warned is a
  // warning. Every other kind, including `Skipped`, counts as success.
  if (std::holds_alternative<notification_outcome::Undelivered>(outcome)) return ResultLevel::Failure;
  if (std::holds_alternative<notification_outcome::NotRecorded>(outcome) ||
      std::holds_alternative<notification_outcome::Warned>(outcome)) {
    return ResultLevel::Warning;
  }
  return ResultLevel::Success;
}

void log_outcomes(std::string_view collection, const std::vector<NotificationOutcome>& outcomes) {
  const auto names = shown_names();
  const auto shown = names.find(std::string(collection));
  // The collection's shown label is used when the shown names hold one, otherwise its raw name.
  const std::string_view context = shown == names.end() ? collection : std::string_view(shown->second);
  for (const auto& outcome : outcomes) {
    // Each outcome gives one record, with its text and, as structured data, a JSON object whose
    // "event" field holds the serialized outcome.
    write_log_record(log_target::quarrytide, log_level_of(outcome_level(outcome)), context,
                     describe_notification_outcome(outcome),
                     "{\"event\":" + serialize_notification_outcome(outcome) + "}");
  }
}

// The outcomes of one collection: skipped when it is among `skipped`, else its notification.
std::vector<NotificationOutcome> notify_or_skip(const Configuration& configuration, const Collection& collection,
                                                const std::set<std::string>& skipped, std::uint8_t& mark) {
  // A skipped collection yields a single `Skipped` outcome and sends nothing.
  if (skipped.contains(collection.name())) return {notification_outcome::Skipped{}};
  // `mark` is passed by reference, so this call can change the command's level.
  return notify_collection_from_cli(configuration, collection, mark);
}

}  // namespace

ResultLevel run_notify_command(PreparedCommand& prepared) {
  const auto collections = list_collections(prepared.configuration);
  const std::uint8_t configuration_level = log_configuration_warnings(prepared.configuration);
  // With no profiles to notify, the command ends here as a warning.
  if (report_no_profiles(collections, configuration_level)) return ResultLevel::Warning;
  std::uint8_t mark = configuration_level;
  // Sending to every collection leaves out those without notification URLs, and says so; a
  // collection named on its own, or every one when none has any, fails for want of them.
  std::set<std::string> skipped;
  // Skipping applies only when no selection was given. For example, with three collections where
  // one has no URLs, that one is skipped and reported. When all three lack URLs, nothing is
  // skipped and each one is tried.
  if (prepared.configuration.selection.empty()) {
    for (const auto& collection : collections) {
      if (!has_notification_urls(collection)) skipped.insert(collection.name());
    }
    if (skipped.size() == collections.size()) skipped.clear();
  }
  const std::string title = message_text("cli-notify");
  const std::string step = message_text("cli-notify-step");
  RunBoard& board = run_board();
  if (board.is_on()) {
    // Every collection is queued before the first send, so the board shows the pending ones while
    // earlier ones run.
    for (const auto& collection : collections) board.queue(BoardKey{collection.name(), std::nullopt}, title);
  }
  for (const auto& collection : collections) {
    if (!board.is_on()) {
      log_outcomes(collection.name(), notify_or_skip(prepared.configuration, collection, skipped, mark));
      continue;
    }
    board.unqueue(BoardKey{collection.name(), std::nullopt});
    // The notice shows the send as busy, and it is cleared before the outcomes are printed, so the
    // busy line and the result never show together.
    set_board_notice(BoardNotice{.name = collection.name(), .title = title, .row = step});
    render_run_board();
    const auto outcomes = notify_or_skip(prepared.configuration, collection, skipped, mark);
    set_board_notice(std::nullopt);
    std::vector<LevelText> items;
    for (const auto& outcome : outcomes) items.push_back(LevelText{outcome_level(outcome), describe_notification_outcome(outcome)});
    print_above_board(titled_tree_lines(collection.name(), title, items));
    render_run_board();
  }
  // The accumulated mark is capped at 2 before it is read as a `ResultLevel`.
  return static_cast<ResultLevel>(std::min<std::uint8_t>(mark, 2));
}

}  // namespace quarrytide
