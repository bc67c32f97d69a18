// The runs of a run command on the command's own thread, as a lazy sequence of results: a run
// of this process is carried out by the executor; an equal run that another process already
// runs is joined instead (the sequence waits for its run lock and then reports the other run's
// results as if it had run them, `join_run`); an entry that could not become a run reports its
// error. The sequence is used by one thread, which every wait of it blocks.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/run_driver.hpp"
#include "runs/run_result.hpp"
#include "state/run_record.hpp"
#include "state/run_store.hpp"
#include "state/state_store.hpp"
#include "state/tables.hpp"

namespace quarrytide {

class ProcessSignal;
class RunRegistry;

// One request of a command, as its preparation left it.
struct PreparedEntry {
  // The request could not become a run: the error's long text.
  struct Failed {
    std::string error;
  };
  // A run of this process, registered in the state.
  struct Own {
    RunGuard guard;
  };
  // An equal run that another process holds: its record.
  struct Join {
    RunRecord record;
  };
  std::variant<Failed, Own, Join> value;
};

// The collection and id of the entry's run; none for an entry that never became a run.
std::optional<RunKey> entry_run_key(const PreparedEntry& entry);

struct CliRunServices {
  // The command's loaded configuration, which outlives the sequence; an own run of a collection
  // it does not hold reports an error.
  const Configuration* configuration = nullptr;
  // Carries out each step of an own run.
  StepExecutor execute_step = quarrytide::execute_step;
  // Where a join shows what it waits for; none: nowhere.
  std::shared_ptr<RunRegistry> registry;
  // Called after each entry with the collection and id of its run (none for an entry that never
  // became a run), so that its queued row leaves the run board at once; none: nothing to redraw.
  std::function<void(const std::optional<RunKey>& run)> refresh_board;
  // The prune and check repositories taken so far by the command, shared by its sequences so that
  // a repository of several collections is pruned and checked once; none: the sequence's own.
  std::shared_ptr<InflightSet> inflight;
};

class CliRunSequence {
 public:
  CliRunSequence(std::vector<PreparedEntry> entries, StateStore store, CliRunServices services, ProcessSignal& signal);

  // The next result; none after the last entry's last result.
  [[nodiscard]] std::optional<RunResult> next();

  // Whether a run of the sequence ended without its record kept in the store.
  [[nodiscard]] bool lost_a_record() const { return lost_record_; }

 private:
  void run_entry(PreparedEntry entry);
  void execute_own(RunGuard guard);

  std::deque<PreparedEntry> entries_;
  std::shared_ptr<InflightSet> inflight_;
  std::deque<RunResult> pending_;
  bool lost_record_ = false;
  StateStore store_;
  CliRunServices services_;
  ProcessSignal& signal_;
};

// The command line's run sequence over the prepared entries.
CliRunSequence run_cli_requests(std::vector<PreparedEntry> entries, StateStore store, CliRunServices services,
                                ProcessSignal& signal);

}  // namespace quarrytide
