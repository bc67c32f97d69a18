/*
 * Converts a `RunRecord` to and from its JSON run document. Writing gives the object form with
 * "version" and "request"; reading accepts the object form or the 13-element array form, after
 * `upgrade_run_document` has applied the layout upgrades that "version" calls for.
 * `close_run_document` edits status and finish time on the raw, not upgraded, tree, so everything
 * else stays as stored. `kebab_case` and `kebab_variant` carry out the renaming of the layout 0 to
 * 1 upgrade.
 */
#include "state/run_record.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "base/utf8_text.hpp"
#include "state/request_json.hpp"
#include "state/run_document.hpp"
#include "state/step_json.hpp"

namespace quarrytide {

namespace {

using detail::json;
using detail::Read;

// Positions match the array form: `read_members` reads an array by these indices and an object by
// these names, and `close_run_document` writes indices 8 and 9 directly, so reordering breaks
// both.
constexpr std::array<std::string_view, 13> member_names{
    "id",       "collection", "label",    "kind",   "scope",   "trigger", "pid",
    "started",  "finished",   "status",   "results", "calls",  "steps"};

// "version" and "request" are added by `write_run_document`; the label words go only into this
// object form.
json write_record_tree(const RunRecord& record) {
  json object = {{"id", record.id},
                 {"collection", record.collection},
                 {"label", record.label},
                 {"scope", detail::optional_string_json(record.scope)},
                 {"pid", record.pid},
                 {"started", detail::timestamp_json(record.started)},
                 {"finished", detail::optional_timestamp_json(record.finished)},
                 {"results", detail::write_result_records(record.results)}};
  detail::write_run_kind_field(object, "kind", record.kind);
  detail::write_trigger_field(object, record.trigger);
  detail::write_status_field(object, record.status);
  json calls = json::array();
  for (const auto& call : record.calls) calls.push_back(detail::write_call(call));
  object["calls"] = std::move(calls);
  json steps = json::array();
  for (const auto& step : record.steps) steps.push_back(detail::write_step_record(step));
  object["steps"] = std::move(steps);
  detail::write_label_words(object, record.words);
  return object;
}

// Reads the members that `member(name, position)` gives; `scope` and `finished` may be absent.
template <typename Member>
Read<RunRecord> read_members(Member member) {
  // A member that is absent gives `MissingField` with its name; present but mistyped values fail
  // inside the reader that follows.
  const auto required = [&](std::size_t at) -> Read<const json*> {
    const json* value = member(member_names[at], at);
    if (value == nullptr) return std::unexpected(record_error::MissingField{std::string(member_names[at])});
    return value;
  };
  RunRecord record;
  const auto* id_member = QT_TRY(required(0));
  record.id = QT_TRY(detail::read_signed(*id_member));
  const auto* collection_member = QT_TRY(required(1));
  record.collection = QT_TRY(detail::read_string(*collection_member));
  const auto* label_member = QT_TRY(required(2));
  record.label = QT_TRY(detail::read_string(*label_member));
  const auto* kind_member = QT_TRY(required(3));
  record.kind = QT_TRY(detail::read_run_kind_value(*kind_member));
  // Scope and finished time may be null pointers here, which the optional readers accept.
  record.scope = QT_TRY(detail::read_optional_string(member(member_names[4], 4)));
  const auto* trigger_member = QT_TRY(required(5));
  record.trigger = QT_TRY(detail::read_trigger_value(*trigger_member));
  const auto* pid_member = QT_TRY(required(6));
  // The upper bound is that of u32, so the cast cannot truncate.
  record.pid = static_cast<std::uint32_t>(
      QT_TRY(detail::read_unsigned(*pid_member, std::numeric_limits<std::uint32_t>::max(), "u32")));
  const auto* started_member = QT_TRY(required(7));
  record.started = QT_TRY(detail::read_timestamp(*started_member));
  record.finished = QT_TRY(detail::read_optional_timestamp(member(member_names[8], 8)));
  const auto* status_member = QT_TRY(required(9));
  record.status = QT_TRY(detail::read_run_status(*status_member));
  const auto* results_member = QT_TRY(required(10));
  record.results = QT_TRY(detail::parse_result_records(*results_member));
  const auto* calls_member = QT_TRY(required(11));
  record.calls = QT_TRY(detail::parse_call(*calls_member));
  const auto* steps_member = QT_TRY(required(12));
  record.steps = QT_TRY(detail::parse_step_record(*steps_member));
  return record;
}

Read<RunRecord> read_record_object(const json& object) {
  auto record = QT_TRY(read_members([&](std::string_view name, std::size_t) { return detail::find_member(object, name); }));
  // Words are read outside `read_members`, so an array-form document always reads with no words.
  record.words = detail::read_label_words(object);
  return record;
}

Read<RunRecord> read_record_tree(const json& tree) {
  if (tree.is_object()) return read_record_object(tree);
  if (tree.is_array()) {
    // The array form must have exactly the thirteen members; 12 or 14 elements give
    // `InvalidLength`.
    if (tree.size() != member_names.size()) {
      return std::unexpected(record_error::InvalidLength{tree.size(), "struct RunRecord with 13 elements"});
    }
    return read_members([&](std::string_view, std::size_t at) { return &tree[at]; });
  }
  return std::unexpected(detail::invalid_type(tree, "struct RunRecord"));
}

std::optional<json> read_upgraded(std::string_view text) {
  // With repeated keys the later value wins, both here and in `close_run_document`.
  auto tree = parse_json(text, RepeatedKeys::LaterWins);
  if (!tree) return std::nullopt;
  detail::upgrade_run_document(*tree);
  return std::move(*tree);
}

void wrap_single_form(json& request, const char* name) {
  const json* value = detail::find_member(request, name);
  if (value == nullptr) return;
  // For example "prune":"main" becomes "prune":["main"], and ["main", x] becomes [["main", x]]; an
  // empty array or one led by a non-string is left as it is.
  if (value->is_string() || (value->is_array() && !value->empty() && value->front().is_string())) {
    request[name] = json::array({*value});
  }
}

}  // namespace

std::expected<std::string, RecordError> write_run_document(const RunRecord& record, const Request& request) {
  // The collection is checked before the tree is built, so a non-UTF-8 name fails with
  // `NotUnicodeName` even when the request would also fail.
  if (!is_valid_utf8(record.collection)) return std::unexpected(record_error::NotUnicodeName{});
  json tree = write_record_tree(record);
  tree["version"] = run_document_version;
  tree["request"] = QT_TRY(detail::write_request_json(request));
  return write_json(tree);
}

std::optional<RunRecord> parse_run_record(std::string_view text) {
  auto tree = read_upgraded(text);
  if (!tree) return std::nullopt;
  auto record = read_record_tree(*tree);
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::optional<std::string> close_run_document(std::string_view text, RunStatus status, Timestamp finished) {
  auto tree = parse_json(text, RepeatedKeys::LaterWins);
  // The text is parsed twice: the raw tree is the one edited and written, while `parse_run_record`
  // (with upgrades) only checks that it reads as a run, so an older layout and its "version"
  // survive the close.
  if (!tree || !parse_run_record(text)) return std::nullopt;
  if (tree->is_object()) {
    detail::write_status_field(*tree, status);
    (*tree)["finished"] = detail::timestamp_json(finished);
  } else {
    (*tree)[9] = run_status_word(status);
    (*tree)[8] = detail::timestamp_json(finished);
  }
  return write_json(*tree);
}

std::optional<Queued> read_queued_request(std::string_view text) {
  auto tree = read_upgraded(text);
  // The array form has no "request" member, so it is rejected here even though `parse_run_record`
  // would read it.
  if (!tree || !tree->is_object()) return std::nullopt;
  Queued queued;
  // An absent request leaves `queued.request` empty; a present one that does not read fails the
  // whole view.
  if (const json* request = detail::find_member(*tree, "request")) {
    auto read = detail::read_request_value(*request);
    if (!read) return std::nullopt;
    queued.request = std::move(*read);
  }
  auto record = read_record_object(*tree);
  if (!record) return std::nullopt;
  queued.record = std::move(*record);
  return queued;
}

std::string kebab_case(std::string_view text) {
  std::string kebab;
  kebab.reserve(text.size() + 4);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only ASCII capitals change; other bytes, including non-ASCII ones, are copied as they are;
    // "TestRestore" gives "test-restore" and "ABC" gives "a-b-c".
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) kebab += '-';
      kebab += ascii_lower(c);
    } else {
      kebab += c;
    }
  }
  return kebab;
}

namespace detail {

void upgrade_run_document(json& document) {
  using Upgrade = void (*)(json&);
  constexpr std::array<Upgrade, 2> upgrades{upgrade_request_v1, upgrade_request_v2};
  std::size_t start = 0;
  if (document.is_object()) {
    const json* version = find_member(document, "version");
    // Only an unsigned integer counts: version 1 starts at the second upgrade, 5 is clamped to 2
    // and runs none, while a missing, negative or fractional version runs both; an array document
    // runs both, and each upgrade then returns at once.
    if (version != nullptr && version->is_number_unsigned()) {
      start = static_cast<std::size_t>(std::min<std::uint64_t>(version->get<std::uint64_t>(), upgrades.size()));
    }
  }
  for (std::size_t i = start; i < upgrades.size(); ++i) upgrades[i](document);
}

json* kebab_variant(json& value) {
  if (value.is_string()) {
    value = kebab_case(value.get_ref<const std::string&>());
    return nullptr;
  }
  if (!value.is_object() || value.size() != 1) return nullptr;
  // For example {"TestRestore":[...]} becomes {"test-restore":[...]} and the pointer to that array
  // is returned; it points into `value` and is valid only until `value` changes.
  const std::string key = value.begin().key();
  json inner = std::move(value.begin().value());
  value.erase(key);
  json& placed = value[kebab_case(key)];
  placed = std::move(inner);
  return &placed;
}

void upgrade_request_v1(json& document) {
  if (!document.is_object()) return;
  auto found = document.find("request");
  if (found == document.end()) return;
  json& request = *found;
  std::optional<std::string> old_name;
  // The old name is taken before `kebab_variant` renames the request, since the checks below
  // compare against it.
  if (request.is_string()) old_name = request.get<std::string>();
  if (request.is_object() && !request.empty()) old_name = request.begin().key();
  json* inner = kebab_variant(request);
  if (old_name == "Check") {
    if (inner != nullptr && inner->is_array() && inner->size() >= 2) {
      // In a check the second element is itself a variant whose inner value is a variant too, so
      // both levels are renamed.
      if (json* reading = kebab_variant((*inner)[1])) kebab_variant(*reading);
    }
  } else if (old_name == "TestRestore") {
    if (inner != nullptr && inner->is_array() && inner->size() >= 2) kebab_variant((*inner)[1]);
  } else if (old_name == "Recreate") {
    // `kebab_case` turns "Recreate" into "recreate", which is renamed here to "re-create", both as
    // a plain string and as an object's single key.
    if (request.is_string()) {
      request = "re-create";
    } else if (request.is_object() && request.size() == 1) {
      json member = std::move(request.begin().value());
      request = json::object();
      request["re-create"] = std::move(member);
    }
  }
}

void upgrade_request_v2(json& document) {
  if (!document.is_object()) return;
  auto found = document.find("request");
  // A string request (for example a backup) has no members to wrap and is left as it is.
  if (found == document.end() || !found->is_object()) return;
  wrap_single_form(*found, "prune");
  wrap_single_form(*found, "check");
}

}  // namespace detail

}  // namespace quarrytide
