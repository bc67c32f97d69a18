// `StepKind`: the kind of one planned step of a run with its arguments, repositories named by
// their profile names; and the step's words: its label and the `failed` result of a step that
// ended with an error. Plain values; the texts are catalog texts in the current language.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runs/check_reading.hpp"
#include "runs/label_words.hpp"
#include "runs/run_result.hpp"
#include "state/request.hpp"

namespace quarrytide {

namespace step_kind {
struct Snapshot {
  std::string repo;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
struct Copy {
  std::string to;
  friend bool operator==(const Copy&, const Copy&) = default;
};
struct Forget {
  std::string repo;
  friend bool operator==(const Forget&, const Forget&) = default;
};
struct Prune {
  std::string repo;
  friend bool operator==(const Prune&, const Prune&) = default;
};
struct Check {
  std::string repo;
  CheckReading reading;
  friend bool operator==(const Check&, const Check&) = default;
};
// A restore and a test restore carry their request as it is.
using Restore = request::Restore;
using TestRestore = request::TestRestore;
// `report_listable`: a repository that can be listed is reported as such.
struct Recreate {
  std::string repo;
  std::optional<std::string> from;
  bool report_listable = false;
  friend bool operator==(const Recreate&, const Recreate&) = default;
};
}  // namespace step_kind

using StepKind = std::variant<step_kind::Snapshot, step_kind::Copy, step_kind::Forget, step_kind::Prune,
                              step_kind::Check, step_kind::Restore, step_kind::TestRestore,
                              step_kind::Recreate>;

// "snapshot to nas", "check nas its structure", "re-create nas from usb".
std::string describe_step(const StepKind& step);
// The same words without their language, as the step's record keeps them.
std::vector<LabelWords> step_label_words(const StepKind& step);

// The `failed` result of a step that ended with `error` (its text with every cause): labelled
// by the step (empty when there is none), stopped when the step was marked to stop or the
// process is stopping (`step_stopping`).
RunResult step_label_text(const StepKind* step, std::string_view error, bool stopping);

}  // namespace quarrytide

namespace quarrytide {

// What a running step is doing, for the boards: the repository it works on, the text in the
// language of the run and the kind of run the text names (none: forgetting), from which a page
// says it again in its own language.
struct DoingLabel {
  std::string repository;
  std::string text;
  std::optional<RunKind> kind;
  friend bool operator==(const DoingLabel&, const DoingLabel&) = default;
};

}  // namespace quarrytide
