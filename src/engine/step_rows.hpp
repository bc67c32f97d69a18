// The small texts and records that the engine derives from its steps and runs: a step's doing
// label and ledger key, the first record of a step, and for the pages the schedule label of a
// step kind, the row of one rustic call and the HTML of a time and of a size. Catalog texts in
// the current language; pure apart from the lookups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "engine/step_kind.hpp"
#include "rustic/call.hpp"
#include "state/ledger.hpp"
#include "state/step_record.hpp"

namespace quarrytide {

// What the step is doing ("backing up", "forgetting") on its repository; none for a restore or
// test restore that names no repository.
std::optional<DoingLabel> step_doing_label(const StepKind& step);

// The label's text in the current language.
std::string doing_label_text(const DoingLabel& label);

// The step's key in the ledger; none for restores and re-creates, which the ledger does not keep.
std::optional<StepKey> step_key_of(const StepKind& step, std::string_view collection);

// The record of a step that has not run: queued, its label and repository, its needs.
StepRecord initial_step_record(const StepKind& step, const std::vector<std::size_t>& needs);

// A step kind's schedule on the pages: its text and its class ("", "on" or "failure").
struct ScheduleLabel {
  std::string text;
  std::string css_class;
  friend bool operator==(const ScheduleLabel&, const ScheduleLabel&) = default;
};
struct ScheduleInfo {
  std::string cron;
  std::optional<Timestamp> next;
  std::optional<std::string> error;
};
// `what`: the rendered label of the step kind ("backup").
ScheduleLabel schedule_label(const std::string& what, const std::optional<ScheduleInfo>& schedule);

// One rustic call on the run page.
struct CallRow {
  std::optional<std::size_t> step;
  std::string command;
  std::string duration;
  std::string end;
  Timestamp started;
  std::string css_class;  // "running", "success" or "failure"
  friend bool operator==(const CallRow&, const CallRow&) = default;
};
CallRow call_row(const Call& call);

// When something last happened, as the pages show it.
namespace last_time {
struct Past { Timestamp at; };
struct Never {};
struct Unknown {};
struct Failing {};
struct Span { Timestamp at; };  // shown as the span between it and now
}  // namespace last_time
using LastTime = std::variant<last_time::Past, last_time::Never, last_time::Unknown, last_time::Failing,
                              last_time::Span>;

// Appends the HTML of the value: a `time` element for a time, else a catalog text.
void last_time_html(const LastTime& value, Timestamp now, std::string& out);

// Appends a `data` element holding the size in bytes and as text, or the text of an unknown size.
void html_data_value(std::optional<std::uint64_t> size, std::string& out);

}  // namespace quarrytide
