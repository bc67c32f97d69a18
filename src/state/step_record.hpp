// The records nested in a stored run: one `StepRecord` per planned step with the `Holds` it has
// now, and the run's and steps' results (`ResultRecord`, made by `to_result_record`). A running
// run keeps these values live and writes them into its record at every change, so a stored
// record shows what runs, holds and waits at that moment. Plain values; no locking here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "runs/label_words.hpp"
#include "runs/run_result.hpp"
#include "runs/run_vocabulary.hpp"

namespace quarrytide {

// What a step holds and waits for: hold names such as "repo:<id>", "disk:<path>", "upload",
// "download", "cpu", and "power" or "unmetered" while a scheduled run waits for them.
struct Holds {
  std::vector<std::string> in_use;         // stored as "using", in the order taken
  std::optional<std::string> waiting_for;  // none when not waiting
  friend bool operator==(const Holds&, const Holds&) = default;
};

struct StepRecord {
  std::string label;                // in the language of the process that planned the run
  std::vector<LabelWords> words;    // the label's words, to say it in another language; none in older records
  std::optional<std::string> repo;  // the one repository the step works on
  std::vector<std::size_t> needs;   // positions of the steps that must succeed first
  RunStatus status = RunStatus::Queued;
  std::optional<Timestamp> started;
  std::optional<Timestamp> finished;
  std::vector<ResultRecord> results;
  Holds holds;
  std::uint64_t waited = 0;  // whole seconds spent waiting for holds while running
  friend bool operator==(const StepRecord&, const StepRecord&) = default;
};

}  // namespace quarrytide
