// The words of levels and run kinds, and the few lines built from them: the schedule line of
// the collections listing, the items of a snapshot comparison's summary and the joining of a
// page's row texts. All catalog texts in
// the current language; pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "runs/board_text.hpp"
#include "runs/run_result.hpp"
#include "runs/run_vocabulary.hpp"

namespace quarrytide {

// "healthy", "degraded", "failing".
std::string display_level_word(ResultLevel level);

// "0 healthy, 1 degraded, 2 failing".
std::string level_value_legend();

// The `run-kind-label` word of a run kind ("restore (dry-run)" for a test restore).
std::string run_kind_label(RunKind kind);

namespace schedule_text {
struct None {};
struct Valid { std::string schedule; };  // as written in the settings
struct Invalid { std::string error; };
}  // namespace schedule_text
using ScheduleText = std::variant<schedule_text::None, schedule_text::Valid, schedule_text::Invalid>;

namespace last_run {
struct RanAt { Timestamp at; };
struct Never {};
struct Unknown {};
struct Failing { std::uint64_t failures = 0; };
}  // namespace last_run
using LastRun = std::variant<last_run::RanAt, last_run::Never, last_run::Unknown, last_run::Failing>;

// "Backup: @daily, last 2 days ago": the schedule line of a step kind (backup, copy, prune or
// check) in the collections listing, the label in bold with colour.
BoardLine display_run_kind_label(Timestamp now, RunKind kind, const ScheduleText& schedule,
                                 const LastRun& last);

// The catalog text of rustic's one-character change code ("+" gives "added"); any other text
// unchanged.
std::string diff_change_text(std::string_view code);

// The items of one line of rustic's comparison summary ("Files: 0 new, 2 changed"), walked one
// by one: "2 changed", "3 metadata changed"; zero counts and items without a blank skipped.
class DiffEntries {
 public:
  DiffEntries(std::string_view key, std::string_view value) : key_(key), rest_(value) {}
  [[nodiscard]] std::optional<std::string> next_diff_entry();

 private:
  std::string_view key_;
  std::string_view rest_;
  bool done_ = false;
};

// The texts joined with line feeds.
std::string join_record_names(const std::vector<std::string_view>& names);

}  // namespace quarrytide
