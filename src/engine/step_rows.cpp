#include "engine/step_rows.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/byte_size.hpp"
#include "base/i18n.hpp"
#include "base/time_text.hpp"
#include "base/timestamp_text.hpp"
#include "runs/run_texts.hpp"
#include "rustic/cli.hpp"

namespace quarrytide {
namespace {

std::string doing_text(std::optional<RunKind> kind) {
  if (!kind) return message_text("step-forgetting");
  return message_text_with_args("run-kind-doing", {{"kind", std::string(run_kind_word(*kind))}});
}

DoingLabel doing_label(std::string repository, std::optional<RunKind> kind) {
  return DoingLabel{std::move(repository), doing_text(kind), kind};
}

void append_time_element(Timestamp at, const std::string& content, std::string& out) {
  out += "<time datetime=\"" + format_rfc3339(at) + "\" title=\"" + format_local_minute(at) + "\">" + content +
         "</time>";
}

std::uint64_t whole_seconds(double secs) {
  if (!(secs > 0)) return 0;
  if (secs >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(secs);
}

}  // namespace

std::optional<DoingLabel> step_doing_label(const StepKind& step) {
  return std::visit(
      [](const auto& kind) -> std::optional<DoingLabel> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, step_kind::Snapshot>) {
          return doing_label(kind.repo, RunKind::Backup);
        } else if constexpr (std::is_same_v<Kind, step_kind::Copy>) {
          return doing_label(kind.to, RunKind::Copy);
        } else if constexpr (std::is_same_v<Kind, step_kind::Forget>) {
          return doing_label(kind.repo, std::nullopt);
        } else if constexpr (std::is_same_v<Kind, step_kind::Prune>) {
          return doing_label(kind.repo, RunKind::Prune);
        } else if constexpr (std::is_same_v<Kind, step_kind::Check>) {
          return doing_label(kind.repo, RunKind::Check);
        } else if constexpr (std::is_same_v<Kind, step_kind::Restore>) {
          if (!kind.options.from) return std::nullopt;
          return doing_label(*kind.options.from, RunKind::Restore);
        } else if constexpr (std::is_same_v<Kind, step_kind::TestRestore>) {
          if (!kind.repo) return std::nullopt;
          return doing_label(*kind.repo, RunKind::TestRestore);
        } else {
          return doing_label(kind.repo, RunKind::Recreate);
        }
      },
      step);
}

std::string doing_label_text(const DoingLabel& label) { return doing_text(label.kind); }

std::optional<StepKey> step_key_of(const StepKind& step, std::string_view collection) {
  const std::string name(collection);
  if (std::holds_alternative<step_kind::Snapshot>(step)) return SnapshotStep{name};
  if (const auto* copy = std::get_if<step_kind::Copy>(&step)) return CopyStep{name, copy->to};
  if (const auto* forget = std::get_if<step_kind::Forget>(&step)) return ForgetStep{name, forget->repo};
  if (const auto* prune = std::get_if<step_kind::Prune>(&step)) return PruneStep{prune->repo};
  if (const auto* check = std::get_if<step_kind::Check>(&step)) return CheckStep{check->repo};
  return std::nullopt;
}

StepRecord initial_step_record(const StepKind& step, const std::vector<std::size_t>& needs) {
  StepRecord record;
  record.words = step_label_words(step);
  record.label = say_words(record.words);
  if (auto label = step_doing_label(step)) record.repo = label->repository;
  record.needs = needs;
  return record;
}

ScheduleLabel schedule_label(const std::string& what, const std::optional<ScheduleInfo>& schedule) {
  if (!schedule) return {message_text_with_args("label-not-scheduled", {{"what", what}}), ""};
  if (schedule->error) {
    return {message_text_with_args("label-unschedulable", {{"what", what}, {"error", *schedule->error}}), "failure"};
  }
  if (schedule->next) {
    return {message_text_with_args("label-scheduled-next",
                                   {{"what", what}, {"cron", schedule->cron}, {"next", format_local_minute(*schedule->next)}}),
            "on"};
  }
  return {message_text_with_args("label-scheduled", {{"what", what}, {"cron", schedule->cron}}), "on"};
}

CallRow call_row(const Call& call) {
  CallRow row{.step = call.step,
              .command = format_rustic_command(call),
              .duration = format_seconds_span(whole_seconds(call.secs)),
              .end = "",
              .started = call.started,
              .css_class = "running"};
  if (!call.exit) return row;
  const std::string& exit = *call.exit;
  row.css_class = exit.size() == 1 && exit == "0" ? "success" : "failure";
  if (exit.empty()) return row;
  std::string_view digits = exit;
  if (digits.front() == '+') digits.remove_prefix(1);
  std::int32_t code = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  const bool number = !digits.empty() && digits.front() != '+' && error == std::errc() &&
                      end == digits.data() + digits.size() && !(digits.size() == 1 && digits.front() == '-');
  row.end = number ? display_ended(Ended{code}) : exit;
  return row;
}

void last_time_html(const LastTime& value, Timestamp now, std::string& out) {
  if (const auto* past = std::get_if<last_time::Past>(&value)) {
    append_time_element(past->at, format_age_text(past->at, now), out);
  } else if (const auto* span = std::get_if<last_time::Span>(&value)) {
    append_time_element(span->at, span_between(span->at, now), out);
  } else if (std::holds_alternative<last_time::Never>(value)) {
    out += message_text("last-never");
  } else if (std::holds_alternative<last_time::Unknown>(value)) {
    out += message_text("label-unknown");
  } else {
    out += display_level_word(ResultLevel::Failure);
  }
}

void html_data_value(std::optional<std::uint64_t> size, std::string& out) {
  if (!size) {
    out += message_text("label-unknown");
    return;
  }
  out += "<data value=\"" + std::to_string(*size) + "\">" + byte_size_text(*size) + "</data>";
}

}  // namespace quarrytide
