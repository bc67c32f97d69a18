/*
 * Draws the live board of running work. Each render reads the running runs from the registry and
 * builds a block per run: a title line and a step tree. It adds blocks for queued requests and for
 * an optional notice, then passes the live lines and the lines to print above them to a writer.
 * When a run stops running, its last block is printed above once, and its results are remembered
 * so later reports can skip them through take_shown and drop_board_rows. The board is one object
 * reached through run_board and draws nothing until connect gives it a registry.
 */
#include "cli/run_board.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/live_area.hpp"
#include "base/style.hpp"
#include "cli/shown_names.hpp"
#include "engine/result_text.hpp"
#include "engine/run_registry.hpp"
#include "engine/run_words.hpp"
#include "runs/board_text.hpp"
#include "runs/step_board.hpp"

namespace quarrytide {

namespace {

// Statuses without a case of their own, such as Queued, show the waiting glyph.
GlyphState glyph_of(RunStatus status) {
  switch (status) {
    case RunStatus::Running:
      return GlyphState::Running;
    case RunStatus::Succeeded:
      return GlyphState::Success;
    case RunStatus::SucceededWithWarnings:
      return GlyphState::Warning;
    case RunStatus::Failed:
      return GlyphState::Failure;
    default:
      return GlyphState::Waiting;
  }
}

std::string coloured_result(ResultLevel level, std::string_view text) {
  return color_warning_error(style_flags().colour, log_level_of(level), text);
}

// A name with no entry in shown_names is shown as it is; either way it is bold.
std::string shown_name(std::string_view name) {
  const auto names = shown_names();
  auto found = names.find(std::string(name));
  return bold_text(found == names.end() ? name : std::string_view(found->second));
}

std::string title_line(std::string_view name, std::string_view text) {
  return fmt::format("{}: {}", shown_name(name), text);
}

// Splits the rendered tree into lines; a trailing newline adds no empty line, and an empty tree
// gives no lines.
std::vector<std::string> tree_lines(const std::vector<BoardLine>& rows) {
  std::vector<std::string> lines;
  const std::string tree = write_tree_prefix(rows);
  std::size_t start = 0;
  while (start < tree.size()) {
    const std::size_t end = tree.find('\n', start);
    lines.push_back(tree.substr(start, end - start));
    start = end == std::string::npos ? tree.size() : end + 1;
  }
  return lines;
}

// A running step shows its live row: the progress text if it isn't empty, else the activity, else
// nothing. A step with no live row, running or not, shows its results joined by "; ", each
// coloured by its level.
std::string step_detail(const StepRecord& step, std::size_t index, const std::vector<ActivityEntry>& rows) {
  if (step.status == RunStatus::Running) {
    auto bound = std::ranges::find_if(rows, [&](const ActivityEntry& row) { return row.step == index; });
    if (bound != rows.end()) {
      if (bound->progress) {
        const Message& p = *bound->progress;
        const std::string text = format_step_progress(StepProgress{.bytes_done = p.bytes_done,
                                                                   .total_bytes = p.total_bytes,
                                                                   .seconds_remaining = p.seconds_remaining,
                                                                   .percent_done = p.percent_done});
        if (!text.empty()) return ": " + text;
      }
      if (bound->activity) return ": " + describe_run_activity(*bound->activity);
      return {};
    }
  }
  if (step.results.empty()) return {};
  std::string joined;
  for (const auto& result : step.results) {
    if (!joined.empty()) joined += "; ";
    joined += coloured_result(result.level, format_step_row(step.label, step.repo, result));
  }
  return ": " + joined;
}

// Step results go into shown.results before the run's own results, the same order the lines show
// them.
ShownRun build_block(const LiveRun& run) {
  const RunRecord record = run.record();
  const auto rows = copy_step_rows(run);
  ShownRun shown;
  std::vector<BoardLine> tree;
  for (std::size_t index = 0; index < record.steps.size(); ++index) {
    const StepRecord& step = record.steps[index];
    tree.push_back(BoardLine{fmt::format("{} {}{}", colored_status_glyph(glyph_of(step.status)), step.label,
                                         step_detail(step, index, rows)),
                             {}});
    shown.results.insert(shown.results.end(), step.results.begin(), step.results.end());
  }
  for (const auto& result : record.results) {
    tree.push_back(BoardLine{
        coloured_result(result.level, result.subject ? fmt::format("{}: {}", *result.subject, result.text) : result.text),
        {}});
  }
  shown.results.insert(shown.results.end(), record.results.begin(), record.results.end());
  shown.lines.push_back(title_line(record.collection, record.label));
  for (auto& line : tree_lines(tree)) shown.lines.push_back(std::move(line));
  return shown;
}

}  // namespace

void RunBoard::connect(const std::shared_ptr<RunRegistry>& registry) {
  // Only the first registry is kept. The release store comes after registry_ is set, so a thread
  // that sees is_on true through the acquire load also sees the registry.
  std::call_once(connected_, [&] {
    registry_ = registry;
    on_.store(true, std::memory_order_release);
  });
}

bool RunBoard::is_on() const { return on_.load(std::memory_order_acquire); }

void RunBoard::render(const BoardWriter& write) {
  if (!is_on()) return;
  // The registry is held weakly; once it is gone, render draws nothing.
  const auto registry = registry_.lock();
  if (!registry) return;

  // Declared before the locks, so that the last hold of a finished run goes after they are let go.
  std::map<RunRegistry::Key, std::shared_ptr<LiveRun>> running;  // keyed and ordered like `BoardKey`
  // set_notice takes this lock too. Holding it for the whole render makes renders run one at a
  // time. Locks are taken in the order notice, shown, queued, with pending and results held only
  // briefly, and the other methods each take just one.
  std::lock_guard notice_lock(notice_mutex_);
  // Read under the lock that orders renders: a render that read the runs earlier and drew after a
  // render that printed a finished run above would bring that run back and print it twice.
  running = registry->running();
  if (runs_read_hook_) runs_read_hook_();
  std::vector<std::string> above;
  {
    std::lock_guard pending_lock(pending_mutex_);
    // Lines added by add_above are taken in one swap, so each one is printed once.
    above.swap(pending_above_);
  }
  // A key with no run, such as the notice's, never counts as running.
  const auto is_running = [&](const BoardKey& key) {
    return key.run && running.contains(RunRegistry::Key{key.name, *key.run});
  };

  std::lock_guard shown_lock(shown_mutex_);
  // A block whose run is no longer running leaves the live area: its last lines go above, once,
  // and its results are kept for take_shown.
  for (auto it = shown_runs_.begin(); it != shown_runs_.end();) {
    if (is_running(it->first)) {
      ++it;
      continue;
    }
    above.insert(above.end(), it->second.lines.begin(), it->second.lines.end());
    {
      std::lock_guard results_lock(results_mutex_);
      shown_results_.insert(shown_results_.end(), it->second.results.begin(), it->second.results.end());
    }
    it = shown_runs_.erase(it);
  }

  std::lock_guard queued_lock(queued_mutex_);
  // A queued request whose run has started is dropped, and the running run's block replaces it.
  std::erase_if(queued_requests_, [&](const auto& entry) { return is_running(entry.first); });
  for (const auto& [key, run] : running) shown_runs_[BoardKey{key.first, key.second}] = build_block(*run);

  std::map<BoardKey, std::vector<std::string>> live;
  if (!queued_requests_.empty()) {
    const auto waiting = registry->waiting();
    for (const auto& [key, text] : queued_requests_) {
      std::string detail;
      if (key.run) {
        if (auto found = waiting.find(RunRegistry::Key{key.name, *key.run}); found != waiting.end()) {
          detail = ": " + describe_run_activity(found->second);
        }
      }
      const std::string row = fmt::format("{} {}{}", colored_status_glyph(GlyphState::Waiting),
                                          describe_run_status(RunStatus::Queued), detail);
      std::vector<std::string> lines{title_line(key.name, text)};
      for (auto& line : tree_lines({BoardLine{row, {}}})) lines.push_back(std::move(line));
      live[key] = std::move(lines);
    }
  }
  // Assigned after the queued entries, so a running block replaces a queued one with the same key;
  // the map orders every block by key.
  for (const auto& [key, shown] : shown_runs_) live[key] = shown.lines;
  if (notice_) {
    std::vector<std::string> lines{title_line(notice_->name, notice_->title)};
    const std::string row = fmt::format("{} {}", colored_status_glyph(GlyphState::Running), notice_->row);
    for (auto& line : tree_lines({BoardLine{row, {}}})) lines.push_back(std::move(line));
    live[BoardKey{notice_->name, std::nullopt}] = std::move(lines);
  }
  std::vector<std::string> lines;
  for (auto& [key, block] : live) {
    for (auto& line : block) lines.push_back(std::move(line));
  }
  // Called while the render locks are still held, so writes follow render order.
  write(std::move(lines), std::move(above));
}

void RunBoard::queue(BoardKey key, std::string text) {
  std::lock_guard lock(queued_mutex_);
  queued_requests_[std::move(key)] = std::move(text);
}

bool RunBoard::unqueue(const BoardKey& key) {
  std::lock_guard lock(queued_mutex_);
  return queued_requests_.erase(key) > 0;
}

void RunBoard::set_notice(std::optional<BoardNotice> notice) {
  std::lock_guard lock(notice_mutex_);
  notice_ = std::move(notice);
}

void RunBoard::add_above(std::vector<std::string> lines) {
  std::lock_guard lock(pending_mutex_);
  pending_above_.insert(pending_above_.end(), std::make_move_iterator(lines.begin()),
                        std::make_move_iterator(lines.end()));
}

// Removes one matching record, so two equal results need two calls.
bool RunBoard::take_shown(const ResultRecord& record) {
  std::lock_guard lock(results_mutex_);
  auto found = std::ranges::find(shown_results_, record);
  if (found == shown_results_.end()) return false;
  shown_results_.erase(found);
  return true;
}

void RunBoard::set_runs_read_hook(std::function<void()> hook) { runs_read_hook_ = std::move(hook); }

RunBoard& run_board() {
  // Allocated once and never deleted, so the board is never destroyed, not even while statics are
  // torn down at exit.
  static auto* board = new RunBoard();
  return *board;
}

void render_run_board() {
  run_board().render([](std::vector<std::string> live, std::vector<std::string> above) {
    set_live_lines(std::move(live), std::move(above));
  });
}

void queue_board_entry(BoardKey key, std::string text) { run_board().queue(std::move(key), std::move(text)); }

void refresh_run_board(const BoardKey& key) {
  // Redraws only when the key was still queued.
  if (run_board().unqueue(key)) render_run_board();
}

void set_board_notice(std::optional<BoardNotice> notice) { run_board().set_notice(std::move(notice)); }

void print_above_board(std::vector<std::string> lines) { run_board().add_above(std::move(lines)); }

// Builds the same record form and description the board stored, so take_shown can match it; a
// match is consumed.
bool result_not_shown(RunBoard& board, const RunResult& result) {
  return !board.take_shown(to_result_record(result, describe_run_result(result)));
}

void drop_board_rows(CollectionOutcome& outcome, RunBoard& board) {
  // Removes each result the board already printed, consuming one shown record per removal.
  std::erase_if(outcome.results, [&](const RunResult& result) { return !result_not_shown(board, result); });
}

std::vector<std::string> titled_tree_lines(std::string_view name, std::string_view text,
                                           const std::vector<LevelText>& items) {
  std::vector<BoardLine> nodes;
  for (const auto& item : items) nodes.push_back(format_board_line(log_level_of(item.level), item.text));
  std::vector<std::string> lines{title_line(name, text)};
  for (auto& line : tree_lines(nodes)) lines.push_back(std::move(line));
  return lines;
}

void print_final_board(const CollectionOutcome& outcome, std::string_view title, RunBoard& board) {
  // When the board is off or there is nothing to show, the results go to emit_run_outcome_event
  // instead.
  if (!board.is_on() || outcome.results.empty()) {
    emit_run_outcome_event(outcome.name, outcome.results, describe_run_result);
    return;
  }
  std::vector<LevelText> items;
  for (const auto& result : outcome.results) {
    items.push_back(LevelText{step_result_level(result), describe_run_result(result)});
  }
  // Clears the live area and prints the final titled tree above it.
  set_live_lines({}, titled_tree_lines(outcome.name, title, items));
}

}  // namespace quarrytide
