// The small cells of the pages as plain values: the schedule label of a step kind, the row of one
// rustic call, and the cells of a time and of a size, which the templates write as `time` and
// `data` elements and escape. Catalog texts in the current language; pure apart from the lookups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.hpp"
#include "base/next_change.hpp"
#include "rustic/call.hpp"
#include "ui/run_table_rows.hpp"
#include "ui/template.hpp"

namespace quarrytide {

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

// The values of a time cell named `name`: "<name>_at", the time in RFC 3339 (empty for a value that
// is no time), "<name>_title", its local minute, and "<name>_text", what the cell reads. A template
// writes it as
//   {% if name_at %}<time datetime="{{ name_at }}" title="{{ name_title }}">{{ name_text }}</time>{% else %}{{ name_text }}{% end %}
// An age read at `now` lowers `changes` to the instant its text changes.
void set_time_cell(RenderValues& values, std::string_view name, const LastTime& value, Timestamp now,
                   NextChange& changes);

// A time cell that shows the span since `since` while a thing runs, else the finished `text`.
void set_live_time_cell(RenderValues& values, std::string_view name, const std::optional<Timestamp>& since,
                        const std::string& text, Timestamp now, NextChange& changes);

// The values of a size cell named `name`: "<name>_bytes", the size in bytes (empty when it is not
// known), and "<name>_text", the size as text or the text of an unknown size. A template writes it as
//   {% if name_bytes %}<data value="{{ name_bytes }}">{{ name_text }}</data>{% else %}{{ name_text }}{% end %}
void set_size_cell(RenderValues& values, std::string_view name, std::optional<std::uint64_t> size);

// The progress of a running step item: "doing_text", what it does; "has_progress" and "progress",
// its bar's percentage; "detail", its sizes and time left, or that the run is being stopped. All
// empty for none. A template writes it as
//   <span class="progress"><span class="doing">{{ doing_text }}</span>{% if has_progress %}<progress max="100" value="{{ progress }}"></progress><span class="num">{{ progress }}%</span>{% end %}<span class="muted">{{ detail }}</span></span>
void set_progress_values(RenderValues& values, const StepActivity* activity);

// An empty size cell (a folder's): both values empty.
void set_empty_size_cell(RenderValues& values, std::string_view name);

}  // namespace quarrytide
