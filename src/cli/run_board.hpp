// The run board: what a command that runs work shows in the live area while its runs are queued
// and running, one block a run (the collection's name, the run's label, one tree line a step),
// the queued requests of the command and one busy notice of a command without runs. A finished
// run's last block is printed above the live area once and leaves the board; its results are kept
// so that the collection's final board does not print them twice.
//
// One process-wide board. Its parts have their own locks, taken in this order: the registry's
// runs lock (released at once), the notice lock, the pending lock (released at once), the shown
// lock, the results lock, the queued lock, then each run's record and activity locks (released
// at once) and inside the live area the live-area lock and the standard output lock. A render
// holds the notice, shown and queued locks while it writes the live area.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runs/run_result.hpp"

namespace quarrytide {

class RunRegistry;

// A run (or a request waiting to run) of a collection; ordered by the name's bytes, then no run
// before a run, then by run id.
struct BoardKey {
  std::string name;
  std::optional<std::int64_t> run;
  auto operator<=>(const BoardKey&) const = default;
};

struct ShownRun {
  std::vector<std::string> lines;
  std::vector<ResultRecord> results;  // every step's results in plan order, then the run's own
};

// The one busy line of a command without runs.
struct BoardNotice {
  std::string name;
  std::string title;
  std::string row;
};

// The lines a render puts into the live area and above it.
using BoardWriter = std::function<void(std::vector<std::string> live, std::vector<std::string> above)>;

class RunBoard {
 public:
  // Switches the board on with the runs to show; only the first call counts.
  void connect(const std::shared_ptr<RunRegistry>& registry);
  bool is_on() const;

  void render(const BoardWriter& write);
  void queue(BoardKey key, std::string text);
  // Removes the key's queued entry; whether one was there.
  bool unqueue(const BoardKey& key);
  void set_notice(std::optional<BoardNotice> notice);
  void add_above(std::vector<std::string> lines);

  // Removes the first shown result equal to `record`; whether one was there.
  bool take_shown(const ResultRecord& record);

  // A test's seam: called by every render between reading the runs and printing, so that a test
  // can end a run or render again meanwhile. Set before the board renders on another thread.
  void set_runs_read_hook(std::function<void()> hook);

 private:
  std::once_flag connected_;
  std::weak_ptr<RunRegistry> registry_;
  std::atomic<bool> on_{false};
  std::function<void()> runs_read_hook_;

  std::mutex notice_mutex_;
  std::optional<BoardNotice> notice_;
  std::mutex pending_mutex_;
  std::vector<std::string> pending_above_;
  std::mutex shown_mutex_;
  std::map<BoardKey, ShownRun> shown_runs_;
  std::mutex results_mutex_;
  std::vector<ResultRecord> shown_results_;
  std::mutex queued_mutex_;
  std::map<BoardKey, std::string> queued_requests_;
};

// The process's board.
RunBoard& run_board();

// Redraws the process's board into the live area; nothing while the board is off.
void render_run_board();
void queue_board_entry(BoardKey key, std::string text);
// Removes the key's queued entry and redraws when there was one.
void refresh_run_board(const BoardKey& key);
void set_board_notice(std::optional<BoardNotice> notice);
// Lines printed above the live area at the next render.
void print_above_board(std::vector<std::string> lines);

// One collection's outcome at the end of a command.
struct CollectionOutcome {
  std::string name;
  std::vector<RunResult> results;
};

// Whether `result` is still to be shown: false when an equal record was printed with a finished
// run, which is then used up (each shown record cancels one result).
bool result_not_shown(RunBoard& board, const RunResult& result);

// Takes out of the outcome the results printed with finished runs; the rest keeps its order.
void drop_board_rows(CollectionOutcome& outcome, RunBoard& board = run_board());

// The title line "name: text" (the shown name, bold) and one tree line a level and text.
struct LevelText {
  ResultLevel level = ResultLevel::Success;
  std::string text;
};
std::vector<std::string> titled_tree_lines(std::string_view name, std::string_view text,
                                           const std::vector<LevelText>& items);

// Prints the collection's final board above the live area and empties the area; with the board
// off, or no result, the outcome goes to the log as events.
void print_final_board(const CollectionOutcome& outcome, std::string_view title, RunBoard& board = run_board());

}  // namespace quarrytide
