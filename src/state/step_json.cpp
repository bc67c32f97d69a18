/*
 * Converts a run's steps, calls, holds, result records and label words between their structs and
 * JSON. The readers check each value's shape and stop at the first failure, which QT_TRY hands
 * back as the Read error. Lists go through `read_list` and fail as a whole. Label words are the
 * exception: malformed words are dropped silently rather than failing their step. The writers emit
 * every member the readers require, so a written record reads back.
 */
#include "state/step_json.hpp"

#include <array>
#include <limits>

namespace quarrytide::detail {

namespace {

// Upper bound handed to `read_unsigned` for indices, so a number too large for `size_t` is
// rejected before the `static_cast`.
constexpr std::uint64_t size_max = std::numeric_limits<std::size_t>::max();

Read<void> require_object(const json& value, std::string_view expected) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, std::string(expected)));
  return {};
}

// Any element that fails ends the read with that element's error, and the part of the list already
// built is discarded. A non-array fails as an invalid type naming "a sequence".
template <typename T, typename ReadOne>
Read<std::vector<T>> read_list(const json& value, ReadOne read_one) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> list;
  list.reserve(value.size());
  for (const auto& element : value) {
    auto parsed = QT_TRY(read_one(element));
    list.push_back(std::move(parsed));
  }
  return list;
}

// An absent member and an explicit JSON null both mean no index, so the null that `write_call`
// writes for a call without a step reads back as empty.
Read<std::optional<std::size_t>> read_optional_index(const json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::size_t>();
  return static_cast<std::size_t>(QT_TRY(read_unsigned(*value, size_max, "usize")));
}

// A group with an empty key is written as just its text string. Otherwise it becomes an object
// with "key" and, if there are args, an "args" object keyed by each arg's name, built recursively.
// Two args with the same name leave only the later one.
json label_group_json(const LabelWords& words) {
  if (words.key.empty()) return words.text;
  json object = {{"key", words.key}};
  if (!words.args.empty()) {
    json args = json::object();
    for (const LabelWords& arg : words.args) args[arg.name] = label_group_json(arg);
    object["args"] = std::move(args);
  }
  return object;
}

// Inverse of `label_group_json`: a string gives plain words, and an object needs a non-empty
// string "key". Each arg takes its member name as its `name`. Any other shape, or any arg that
// fails, makes the whole group nullopt.
std::optional<LabelWords> read_label_group(const json& value) {
  if (value.is_string()) return plain_words(value.get<std::string>());
  if (!value.is_object()) return std::nullopt;
  const json* key = find_member(value, "key");
  if (key == nullptr || !key->is_string() || key->get<std::string>().empty()) return std::nullopt;
  LabelWords words = message_words(key->get<std::string>());
  if (const json* args = find_member(value, "args")) {
    if (!args->is_object()) return std::nullopt;
    for (const auto& [name, arg] : args->items()) {
      auto read = read_label_group(arg);
      if (!read) return std::nullopt;
      read->name = name;
      words.args.push_back(std::move(*read));
    }
  }
  return words;
}

// "label", "status" and "results" are required. "repo", "started" and "finished" may be absent.
// "needs", "holds" and "waited" keep the struct's defaults when missing. Words never fail the
// step.
Read<StepRecord> read_step(const json& value) {
  QT_TRY_VOID(require_object(value, "struct StepRecord"));
  StepRecord step;
  const auto* label_member = QT_TRY(required_member(value, "label"));
  step.label = QT_TRY(read_string(*label_member));
  step.repo = QT_TRY(read_optional_string(find_member(value, "repo")));
  if (const json* needs = find_member(value, "needs")) {
    step.needs = QT_TRY(read_list<std::size_t>(*needs, [](const json& element) -> Read<std::size_t> {
      return static_cast<std::size_t>(QT_TRY(read_unsigned(element, size_max, "usize")));
    }));
  }
  const auto* status_member = QT_TRY(required_member(value, "status"));
  step.status = QT_TRY(read_run_status(*status_member));
  step.started = QT_TRY(read_optional_timestamp(find_member(value, "started")));
  step.finished = QT_TRY(read_optional_timestamp(find_member(value, "finished")));
  const auto* results_member = QT_TRY(required_member(value, "results"));
  step.results = QT_TRY(parse_result_records(*results_member));
  if (const json* holds = find_member(value, "holds")) step.holds = QT_TRY(parse_holds(*holds));
  if (const json* waited = find_member(value, "waited")) {
    step.waited = QT_TRY(read_unsigned(*waited, std::numeric_limits<std::uint64_t>::max(), "u64"));
  }
  step.words = read_label_words(value);
  return step;
}

Read<Call> read_call(const json& value) {
  QT_TRY_VOID(require_object(value, "struct Call"));
  Call call;
  call.step = QT_TRY(read_optional_index(find_member(value, "step")));
  const auto* args_member = QT_TRY(required_member(value, "args"));
  call.args = QT_TRY(read_string(*args_member));
  call.bin = QT_TRY(read_optional_string(find_member(value, "bin")));
  call.dir = QT_TRY(read_optional_string(find_member(value, "dir")));
  const auto* started_member = QT_TRY(required_member(value, "started"));
  call.started = QT_TRY(read_timestamp(*started_member));
  const json* secs = QT_TRY(required_member(value, "secs"));
  // Any JSON number passes, so an integer such as 3 is read as 3.0.
  if (!secs->is_number()) return std::unexpected(invalid_type(*secs, "f64"));
  call.secs = secs->get<double>();
  call.exit = QT_TRY(read_optional_string(find_member(value, "exit")));
  return call;
}

}  // namespace

json write_step_status(RunStatus status) { return run_status_word(status); }

void write_holds(json& object, const Holds& holds) {
  object["holds"] = {{"using", holds.in_use}, {"waiting_for", optional_string_json(holds.waiting_for)}};
}

// Every member is written even when empty (for example "needs" as []). "words" is added only when
// there are some.
json write_step_record(const StepRecord& step) {
  json object = {{"label", step.label},
                 {"repo", optional_string_json(step.repo)},
                 {"needs", step.needs},
                 {"status", write_step_status(step.status)},
                 {"started", optional_timestamp_json(step.started)},
                 {"finished", optional_timestamp_json(step.finished)},
                 {"results", write_result_records(step.results)},
                 {"waited", step.waited}};
  write_holds(object, step.holds);
  write_label_words(object, step.words);
  return object;
}

json write_call(const Call& call) {
  return {{"step", call.step ? json(*call.step) : json(nullptr)},
          {"args", call.args},
          {"bin", optional_string_json(call.bin)},
          {"dir", optional_string_json(call.dir)},
          {"started", timestamp_json(call.started)},
          {"secs", call.secs},
          {"exit", optional_string_json(call.exit)}};
}

void write_label_words(json& object, const std::vector<LabelWords>& words) {
  // No "words" member for an empty list; `read_label_words` reads an absent member as empty, so
  // this round-trips.
  if (words.empty()) return;
  json array = json::array();
  for (const LabelWords& group : words) array.push_back(label_group_json(group));
  object["words"] = std::move(array);
}

// Lenient: a missing or non-array member, or any malformed group, yields an empty list rather than
// an error. Groups already read are dropped too.
std::vector<LabelWords> read_label_words(const json& object) {
  const json* value = find_member(object, "words");
  if (value == nullptr || !value->is_array()) return {};
  std::vector<LabelWords> words;
  for (const json& element : *value) {
    auto group = read_label_group(element);
    if (!group) return {};
    words.push_back(std::move(*group));
  }
  return words;
}

json write_result_records(const std::vector<ResultRecord>& records) {
  json array = json::array();
  for (const auto& record : records) array.push_back(result_record_json(record));
  return array;
}

Read<RunStatus> read_run_status(const json& value) {
  // The number `read_enumeration` returns for the matched word from `run_status_words` is cast
  // straight to `RunStatus`.
  return static_cast<RunStatus>(QT_TRY(read_enumeration(value, run_status_words())));
}

Read<std::vector<StepRecord>> parse_step_record(const json& steps) { return read_list<StepRecord>(steps, read_step); }

Read<std::vector<Call>> parse_call(const json& calls) { return read_list<Call>(calls, read_call); }

Read<std::vector<ResultRecord>> parse_result_records(const json& values) {
  return read_list<ResultRecord>(values, [](const json& value) { return parse_result_record(value); });
}

// "using" must be present as a list of strings; "waiting_for" may be absent or null.
Read<Holds> parse_holds(const json& value) {
  QT_TRY_VOID(require_object(value, "struct Holds"));
  Holds holds;
  const auto* in_use_member = QT_TRY(required_member(value, "using"));
  holds.in_use = QT_TRY(read_list<std::string>(*in_use_member, read_string));
  holds.waiting_for = QT_TRY(read_optional_string(find_member(value, "waiting_for")));
  return holds;
}

}  // namespace quarrytide::detail
