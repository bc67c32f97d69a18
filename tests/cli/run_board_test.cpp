// The run board: the order of its blocks, its step rows, a finished run printed above once, and
// the final board that leaves out what the board already printed.
#include "cli/run_board.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "engine/engine_fixture.hpp"
#include "engine/live_run.hpp"
#include "engine/result_text.hpp"
#include "runs/step_board.hpp"
#include "support/scoped_style.hpp"

namespace quarrytide {
namespace {

// What the last call of the board's writer received: the lines drawn live, the lines to print
// above them once, and how many calls there were.
struct Frame {
  std::vector<std::string> live;
  std::vector<std::string> above;
  int writes = 0;
};

struct RunBoardTest : EngineFixture {
  // Virtual-terminal output without colour, so the lines carry tree and dot characters but no
  // escape codes.
  ScopedStyleFlags style{StyleFlags{.virtual_terminal = true}};
  RunBoard board;
  Frame frame;

  // Keeps only the latest call's lines. writes counts the calls, so zero means the board never
  // called the writer.
  void render() {
    board.render([this](std::vector<std::string> live, std::vector<std::string> above) {
      frame.live = std::move(live);
      frame.above = std::move(above);
      ++frame.writes;
    });
  }

  // Registers a backup run of home, triggered from the command line, in the store. It wraps the
  // run as a live run that reports to the registry's observer, sets its steps, and then registers
  // it live so that a connected board sees it. A failed registration fails the test here and then
  // dereferences the empty result.
  std::shared_ptr<LiveRun> start(std::vector<StepRecord> steps) {
    auto guard = register_run(*configuration.services->store, "home", request::Backup{}, Trigger::Cli);
    EXPECT_TRUE(guard);
    auto run = std::make_shared<LiveRun>(std::move(*guard), run_registry(*configuration.services)->observer());
    run->set_run_steps(steps);
    run_registry(*configuration.services)->register_live_run(run);
    return run;
  }

  // Pairs a result with its described text, as a step keeps it for its row.
  static ResultRecord record_of(const RunResult& result) { return to_result_record(result, describe_run_result(result)); }
};

TEST_F(RunBoardTest, AnUnconnectedBoardWritesNothing) {
  // The board has no registry until connect, so even with a queued entry the render never calls
  // the writer.
  board.queue({"home", 1}, "backup");
  render();
  EXPECT_EQ(frame.writes, 0);
}

TEST_F(RunBoardTest, BlocksComeInNameOrderWithANoticeBeforeTheRunsOfItsName) {
  board.connect(run_registry(*configuration.services));
  board.queue({"b", 1}, "backup");
  board.queue({"a", 7}, "backup");
  board.queue({"a", 3}, "check");
  board.set_notice(BoardNotice{.name = "a", .title = "notify", .row = "sending the current status"});
  render();
  // The 8 lines are the notice's title and row, then a title and one queued row for each queued
  // run, in the order a: check (run 3), a: backup (run 7), b: backup. The notice leads its name's
  // block, and the names come in order even though b was queued first.
  ASSERT_EQ(frame.live.size(), 8u);
  EXPECT_EQ(frame.live[0], "a: notify");
  EXPECT_EQ(frame.live[1].substr(frame.live[1].size() - 26), "sending the current status");
  EXPECT_EQ(frame.live[2], "a: check");
  EXPECT_EQ(frame.live[3], "└── ● queued");
  EXPECT_EQ(frame.live[4], "a: backup");
  EXPECT_EQ(frame.live[6], "b: backup");
  board.set_notice(std::nullopt);
  // unqueue reports whether an entry was removed, so removing the same key a second time gives
  // false. The later render keeps only the two backup blocks, which is 4 lines.
  EXPECT_TRUE(board.unqueue({"a", 3}));
  EXPECT_FALSE(board.unqueue({"a", 3}));
  render();
  EXPECT_EQ(frame.live.size(), 4u);
}

TEST_F(RunBoardTest, StepRowsShowProgressWhileRunningAndResultsAfter) {
  board.connect(run_registry(*configuration.services));
  const RunResult copied_a = run_result::Copied{"a", 1};
  const RunResult copied_b = run_result::Copied{"b", 2};
  auto run = start({StepRecord{.label = "copy to a", .repo = "a", .status = RunStatus::Succeeded, .results = {record_of(copied_a), record_of(copied_b)}},
                    StepRecord{.label = "forget on home", .status = RunStatus::Running},
                    StepRecord{.label = "check home", .status = RunStatus::Queued}});
  board.queue({"home", run->run_id()}, "backup");
  // Step 1 is listing home, with 1024 of 2048 bytes done at 0.42. Its row shows the spinner, 42%,
  // and the sizes in KiB, where 1024 bytes is 1.0 KiB.
  set_step_activity_entry(*run, 1, run_activity::Listing{"home"}, std::nullopt);
  store_step_progress(*run, 1, Message{.percent_done = 0.42, .bytes_done = 1024, .total_bytes = 2048});
  render();
  // The block is the run's title and one row for each step. The finished step lists each
  // repository's result after its label, separated by a semicolon. The queued step shows only its
  // label.
  ASSERT_EQ(frame.live.size(), 4u) << testing::PrintToString(frame.live);
  EXPECT_EQ(frame.live[0], "home: " + run->record().label);
  EXPECT_EQ(frame.live[1], "├── ● copy to a: " + describe_run_result(copied_a) + "; b: " + describe_run_result(copied_b));
  EXPECT_EQ(frame.live[2], "├── " + std::string(spinner_frame()) + " forget on home: 42% (1.0 KiB of 2.0 KiB)");
  EXPECT_EQ(frame.live[3], "└── ● check home");
  EXPECT_TRUE(frame.above.empty());
  EXPECT_FALSE(board.unqueue({"home", run->run_id()})) << "a queued entry goes once its run is registered";

  // The run ends: its last block is printed above once, and its results are not printed again.
  const auto block = frame.live;
  // Unregistering moves the run's last block from live to above in the next render. The render
  // after that prints nothing above, so the finished run is printed above only once.
  unregister_live_run(*run, *run_registry(*configuration.services));
  render();
  EXPECT_TRUE(frame.live.empty());
  EXPECT_EQ(frame.above, block);
  render();
  EXPECT_TRUE(frame.above.empty());

  // The board printed copied_a once and copied_b once. Of copied_a, copied_a, copied_b and Copied
  // b 3, one copied_a and the copied_b are dropped, which leaves copied_a and Copied b 3. A result
  // with another count is not equal and stays.
  CollectionOutcome outcome{"home", {copied_a, copied_a, copied_b, run_result::Copied{"b", 3}}};
  drop_board_rows(outcome, board);
  ASSERT_EQ(outcome.results.size(), 2u) << "each printed result cancels one equal result";
  EXPECT_EQ(outcome.results[0], copied_a);
  EXPECT_EQ(outcome.results[1], (RunResult{run_result::Copied{"b", 3}}));
}

TEST_F(RunBoardTest, AFinishedRunIsPrintedAboveOnceWhileTheTickerRendersToo) {
  board.connect(run_registry(*configuration.services));
  std::mutex mutex;
  std::size_t titles_above = 0;
  // Counts the home titles printed above across all renders. The mutex is needed because the
  // writer is called from the main, ticker and other threads.
  const BoardWriter writer = [&](std::vector<std::string>, std::vector<std::string> above) {
    std::lock_guard lock(mutex);
    titles_above += std::ranges::count_if(above, [](const std::string& line) { return line.starts_with("home: "); });
  };
  // Between this thread's reading of the runs and its printing, the run ends and another render
  // goes: one that keeps the renders in order waits for this one, one that does not prints the
  // ended run above at once, and this render, drawing the runs it read, would show it again.
  const auto main_thread = std::this_thread::get_id();
  std::shared_ptr<LiveRun> ending;
  std::thread other;
  std::atomic<bool> other_done{false};
  // The hook runs after a render has read the runs. Only on the main thread, and only when a run
  // is set to end, does it end that run and start a second render on the other thread.
  board.set_runs_read_hook([&] {
    if (std::this_thread::get_id() != main_thread || !ending) return;
    unregister_live_run(*ending, *run_registry(*configuration.services));
    ending.reset();
    other = std::thread([&] {
      board.render(writer);
      other_done.store(true);
    });
    // Long enough for a render that is not held back to end; a held one never does meanwhile.
    for (int spins = 0; spins < 2'000 && !other_done.load(); ++spins) std::this_thread::yield();
  });
  std::atomic<bool> done{false};
  // The ticker renders without pause for the whole test, adding renders that race with the main
  // thread's.
  std::thread ticker([&] {
    while (!done.load()) board.render(writer);
  });
  constexpr std::size_t runs = 5;
  // In each round a run is started and drawn live, and then ending is set so that the next
  // main-thread render ends it from inside its hook. Joining other and resetting other_done before
  // the next round keeps at most one extra render thread and gives each round a fresh spin.
  for (std::size_t i = 0; i < runs; ++i) {
    auto run = start({StepRecord{.label = "forget on home", .status = RunStatus::Running}});
    board.render(writer);
    ending = run;
    board.render(writer);
    other.join();
    other_done.store(false);
  }
  done.store(true);
  ticker.join();
  // One more render after the ticker stops, so every ended run has had a render in which to be
  // printed before the count is checked.
  board.render(writer);
  EXPECT_EQ(titles_above, runs) << "a render that read the runs before another printed one must not show it again";
}

TEST_F(RunBoardTest, TitledTreeLinesWithColourAndWithout) {
  // Without colour, the title is name: title and the items hang off tree branches with plain dots.
  const std::vector<LevelText> items{{ResultLevel::Success, "sent"}, {ResultLevel::Failure, "not sent"}};
  EXPECT_EQ(titled_tree_lines("home", "notify", items),
            (std::vector<std::string>{"home: notify", "├── ● sent", "└── ● not sent"}));
  // With colour on, the name is bold, and a Failure item's dot and text are each wrapped in red
  // and a reset, as the standard terminal escape codes show.
  ScopedStyleFlags colour{StyleFlags{.virtual_terminal = true, .colour = true}};
  const auto lines = titled_tree_lines("home", "notify", items);
  EXPECT_EQ(lines[0], "\x1b[1mhome\x1b[0m: notify");
  EXPECT_EQ(lines[2], "└── \x1b[31m●\x1b[0m \x1b[31mnot sent\x1b[0m");
}

}  // namespace
}  // namespace quarrytide
