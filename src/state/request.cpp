/*
 * Converts run requests to and from their stored JSON form, compares restore options, and names
 * the one repository a request is limited to. Reading goes from parse_request (JSON text, later
 * repeated keys winning) to read_request_value, which splits the value into a variant name and an
 * optional value. detail::parse_request then picks a reader by run-kind word, and each reader
 * checks the value's shape and reports a RecordError naming the form it expected. Writing goes the
 * other way through write_request_json, which visits the variant and builds the same forms: a unit
 * variant as its bare name, every other one as a one-member object from name to value.
 */
#include "state/request.hpp"

#include <array>
#include <limits>

#include "base/utf8_text.hpp"
#include "state/request_json.hpp"

namespace quarrytide {

namespace {

using detail::json;
using detail::Read;

// The accepted words of each small variant, listed in unknown-variant errors. Each must match a
// branch in its reader.
constexpr std::array<std::string_view, 2> pick_names{"newest", "snapshot"};
constexpr std::array<std::string_view, 3> reading_names{"structure", "subset", "sample"};
constexpr std::array<std::string_view, 3> sample_names{"percent", "bytes", "all"};

// Upper bounds given to read_unsigned: a larger number fails, with "u32" or "u64" as the expected
// type.
constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// The path's elements without the empty ones that doubled and trailing separators make.
std::vector<std::filesystem::path> path_elements(const std::filesystem::path& path) {
  // Iterating a path yields an empty element after a trailing separator. Dropping empty elements
  // makes "/data/" and "/data" give the same list, "/" then "data".
  std::vector<std::filesystem::path> elements;
  for (const auto& element : path) {
    if (!element.empty()) elements.push_back(element);
  }
  return elements;
}

// Two absent paths are equal, and an absent and a present one never are. Present ones compare by
// their non-empty elements, so "/data/" equals "/data".
bool same_path(const std::optional<std::filesystem::path>& left, const std::optional<std::filesystem::path>& right) {
  if (!left || !right) return left.has_value() == right.has_value();
  return path_elements(*left) == path_elements(*right);
}

// The error for a variant that came as its name alone where the form `expected` needs a value.
RecordError unit_given(std::string expected) {
  return record_error::InvalidType{"unit variant", std::move(expected)};
}

// A null pointer means the variant was given by name only, which fails. Otherwise the value passes
// through unchanged, even when it is JSON null.
Read<const json*> variant_value(const json* value, std::string expected) {
  if (value == nullptr) return std::unexpected(unit_given(std::move(expected)));
  return value;
}

// A unit variant accepts no value or JSON null, so "backup" and {"backup": null} read alike. Any
// other value is an invalid type.
Read<void> no_value(const json* value) {
  if (value != nullptr && !value->is_null()) return std::unexpected(detail::invalid_type(*value, "unit variant"));
  return {};
}

// The text must first be a JSON string. check_snapshot_id then validates it, and its error is
// passed on unchanged.
Read<SnapshotId> read_snapshot_id(const json& value) {
  auto text = QT_TRY(detail::read_string(value));
  auto id = check_snapshot_id(text);
  if (!id) return std::unexpected(std::move(id).error());
  return *id;
}

// JSON null means no index. Anything else must be an unsigned number, reported as "usize" when it
// is not.
Read<std::optional<std::uint64_t>> read_optional_index(const json& value) {
  if (value.is_null()) return std::optional<std::uint64_t>();
  return QT_TRY(detail::read_unsigned(value, u64_max, "usize"));
}

// Elements are read in order, and the first one that is not a string fails the whole list. An
// empty array gives an empty list.
Read<std::vector<std::string>> read_strings(const json& value) {
  if (!value.is_array()) return std::unexpected(detail::invalid_type(value, "a sequence"));
  std::vector<std::string> texts;
  for (const auto& element : value) {
    auto parsed = QT_TRY(detail::read_string(element));
    texts.push_back(std::move(parsed));
  }
  return texts;
}

// An array of exactly `size` values; `shorter` is what the reader expected when it has fewer.
Read<void> require_length(const json& value, std::size_t size, std::string shorter) {
  // Too few elements reports the caller's `shorter` text, and too many reports "fewer elements in
  // array". Both carry the actual size, so a three-element entry where two are needed fails with
  // length 3.
  if (value.size() < size) return std::unexpected(record_error::InvalidLength{value.size(), std::move(shorter)});
  if (value.size() > size) return std::unexpected(record_error::InvalidLength{value.size(), "fewer elements in array"});
  return {};
}

// Percent and bytes need a value and all needs none. The number is kept as given, without scaling.
Read<SampleSize> read_sample_size(std::string_view name, const json* value) {
  if (name == "percent") {
    const json* percent = QT_TRY(variant_value(value, "newtype variant"));
    // The cast cannot narrow: read_unsigned has already bounded the number to u32_max.
    const auto hundredths = QT_TRY(detail::read_unsigned(*percent, u32_max, "u32"));
    return SampleSize{SampleSize::Percent{static_cast<std::uint32_t>(hundredths)}};
  }
  if (name == "bytes") {
    const json* bytes = QT_TRY(variant_value(value, "newtype variant"));
    const auto count = QT_TRY(detail::read_unsigned(*bytes, u64_max, "u64"));
    return SampleSize{SampleSize::Bytes{count}};
  }
  if (name == "all") {
    QT_TRY_VOID(no_value(value));
    return SampleSize{SampleSize::All{}};
  }
  return std::unexpected(detail::unknown_variant(name, sample_names));
}

// A null reading stays empty, and the run plan fills it in later. Otherwise the reading is a
// variant and is split into its name and value first.
Read<std::optional<CheckReading>> read_entry_reading(const json& value) {
  if (value.is_null()) return std::optional<CheckReading>();
  auto form = QT_TRY(detail::split_variant(value));
  return QT_TRY(detail::read_check_reading(form.name, form.value));
}

// An entry is a two-element array, [repository, reading or null]. A non-array and a wrong length
// fail with the same expected text.
Read<request::CheckEntry> read_check_entry(const json& value) {
  if (!value.is_array()) return std::unexpected(detail::invalid_type(value, "a tuple of size 2"));
  QT_TRY_VOID(require_length(value, 2, "a tuple of size 2"));
  // One value at a time: an early return from inside a braced list would leak what it built.
  auto repo = QT_TRY(detail::read_string(value[0]));
  auto reading = QT_TRY(read_entry_reading(value[1]));
  return request::CheckEntry{std::move(repo), std::move(reading)};
}

// Null means restore in place. Any string is taken as the folder's text, and a non-string fails
// with "path string".
Read<std::optional<std::filesystem::path>> read_to(const json& value) {
  if (value.is_null()) return std::optional<std::filesystem::path>();
  if (!value.is_string()) return std::unexpected(detail::invalid_type(value, "path string"));
  return std::optional<std::filesystem::path>(value.get<std::string>());
}

// The options by field, from either form: `field(name, position)` gives the value or none.
template <typename Field>
Read<RestoreOptions> read_options_fields(Field field) {
  // Fields that the form leaves out keep these defaults. `field` returns nullptr for a member
  // absent from the object or a position past the array's end.
  RestoreOptions options;
  // Passes the field's pointer, which may be null for an absent field, straight to the
  // optional-string reader.
  const auto text = [&](std::string_view name, std::size_t at) -> Read<std::optional<std::string>> {
    return detail::read_optional_string(field(name, at));
  };
  options.from = QT_TRY(text("from", 0));
  options.at = QT_TRY(detail::read_optional_timestamp(field("at", 1)));
  // An absent snapshot and a null one both leave no snapshot.
  if (const json* snapshot = field("snapshot", 2); snapshot != nullptr && !snapshot->is_null()) {
    options.snapshot = QT_TRY(read_snapshot_id(*snapshot));
  }
  options.path = QT_TRY(text("path", 3));
  if (const json* source = field("source", 4)) options.source = QT_TRY(read_optional_index(*source));
  if (const json* to = field("to", 5)) options.to = QT_TRY(read_to(*to));
  // `missing` is the only field that is required in both forms. Its absence fails before the
  // optional dry_run is looked at.
  const json* missing = field("missing", 6);
  if (missing == nullptr) return std::unexpected(record_error::MissingField{"missing"});
  options.missing = QT_TRY(detail::read_bool(*missing));
  if (const json* dry_run = field("dry_run", 7)) options.dry_run = QT_TRY(detail::read_bool(*dry_run));
  return options;
}

// Restore options are read from an object by member name or from an array by position. An array
// may have seven or eight elements: with seven, position 7 is past the end and dry_run stays
// false. A six-element array fails with length 6, and a nine-element one with "fewer elements in
// array".
Read<RestoreOptions> read_restore_options(const json& value) {
  if (value.is_object()) {
    return read_options_fields([&](std::string_view name, std::size_t) { return detail::find_member(value, name); });
  }
  if (value.is_array()) {
    if (value.size() < 7) {
      return std::unexpected(record_error::InvalidLength{value.size(), "struct RestoreOptions with 8 elements"});
    }
    if (value.size() > 8) return std::unexpected(record_error::InvalidLength{value.size(), "fewer elements in array"});
    return read_options_fields(
        [&](std::string_view, std::size_t at) { return at < value.size() ? &value[at] : nullptr; });
  }
  return std::unexpected(detail::invalid_type(value, "struct RestoreOptions"));
}

// The value must be the array [repository or null, pick], where the pick is itself a variant split
// into its name and value. A bare "test-restore" name fails as a unit given.
Read<request::TestRestore> read_test_restore(const json* given) {
  const json* value = QT_TRY(variant_value(given, "tuple variant"));
  if (!value->is_array()) return std::unexpected(detail::invalid_type(*value, "tuple variant"));
  QT_TRY_VOID(require_length(*value, 2, "tuple variant Request::TestRestore with 2 elements"));
  request::TestRestore test;
  test.repo = QT_TRY(detail::read_optional_string(&(*value)[0]));
  auto pick = QT_TRY(detail::split_variant((*value)[1]));
  test.pick = QT_TRY(detail::read_snapshot_pick(pick.name, pick.value));
  return test;
}

// An object with a required string "repo" and an optional "from". Other members are not looked at.
Read<request::Recreate> read_recreate(const json* value) {
  if (value == nullptr) return std::unexpected(unit_given("struct variant"));
  if (!value->is_object()) return std::unexpected(detail::invalid_type(*value, "struct variant"));
  const json* repo = detail::find_member(*value, "repo");
  if (repo == nullptr) return std::unexpected(record_error::MissingField{"repo"});
  auto name = QT_TRY(detail::read_string(*repo));
  auto from = QT_TRY(detail::read_optional_string(detail::find_member(*value, "from")));
  return request::Recreate{std::move(name), std::move(from)};
}

// Absent values are written as JSON null, which is the form the optional readers accept back.
json optional_text(const std::optional<std::string>& text) { return detail::optional_string_json(text); }

json optional_index(const std::optional<std::uint64_t>& index) { return index ? json(*index) : json(nullptr); }

// Writes {"newest": index or null} or {"snapshot": id text}, the two forms read_snapshot_pick
// reads.
json snapshot_pick_json(const SnapshotPick& pick) {
  if (const auto* newest = std::get_if<SnapshotPick::Newest>(&pick.value)) {
    return {{"newest", optional_index(newest->source)}};
  }
  return {{"snapshot", std::get<SnapshotPick::Snapshot>(pick.value).id.text}};
}

// Writes all eight fields by name, the object form read_restore_options accepts. "to" is added
// last because it is the one field whose writing can fail, on a folder that is not UTF-8.
Read<json> restore_options_json(const RestoreOptions& options) {
  json object = {{"from", optional_text(options.from)},
                 {"at", detail::optional_timestamp_json(options.at)},
                 {"snapshot", options.snapshot ? json(options.snapshot->text) : json(nullptr)},
                 {"path", optional_text(options.path)},
                 {"source", optional_index(options.source)},
                 {"missing", options.missing},
                 {"dry_run", options.dry_run}};
  QT_TRY_VOID(detail::write_to_field(object, options.to));
  return object;
}

}  // namespace

// Compared field by field. Only `to` goes through same_path, so a doubled or trailing separator
// makes no difference there.
bool operator==(const RestoreOptions& left, const RestoreOptions& right) {
  return left.from == right.from && left.at == right.at && left.snapshot == right.snapshot &&
         left.path == right.path && left.source == right.source && same_path(left.to, right.to) &&
         left.missing == right.missing && left.dry_run == right.dry_run;
}

// The variant's position is cast straight to RunKind, so the two orders must stay matched. Stored
// requests depend on that order.
RunKind request_kind(const Request& request) { return static_cast<RunKind>(request.index()); }

// A copy whose target is the collection's own name stands for every target, so it has no scope. A
// prune or check has a scope only with exactly one repository: ["a", "b"] and an empty list both
// give none.
std::optional<std::string> request_scope_name(const Request& request, std::string_view collection) {
  using namespace request;
  if (const auto* copy = std::get_if<Copy>(&request)) {
    if (copy->target == collection) return std::nullopt;
    return copy->target;
  }
  if (const auto* prune = std::get_if<Prune>(&request)) {
    if (prune->repos.size() == 1) return prune->repos.front();
    return std::nullopt;
  }
  if (const auto* check = std::get_if<Check>(&request)) {
    if (check->entries.size() == 1) return check->entries.front().repo;
    return std::nullopt;
  }
  if (const auto* test = std::get_if<TestRestore>(&request)) return test->repo;
  if (const auto* recreate = std::get_if<Recreate>(&request)) return recreate->repo;
  return std::nullopt;
}

// Builds the JSON tree first; only that step can fail, and its error is passed on.
std::expected<std::string, RecordError> write_request(const Request& request) {
  const auto value = QT_TRY(detail::write_request_json(request));
  return write_json(value);
}

// Text that is not JSON at all fails as NotJson. A repeated key takes its last value.
std::expected<Request, RecordError> parse_request(std::string_view json_text) {
  auto value = parse_json(json_text, RepeatedKeys::LaterWins);
  if (!value) return std::unexpected(record_error::NotJson{});
  return detail::read_request_value(*value);
}

// An unknown word fails with every run-kind word listed as expected.
std::expected<RunKind, RecordError> read_run_kind(std::string_view word) {
  if (const auto kind = parse_run_kind(word)) return *kind;
  return std::unexpected(detail::unknown_variant(word, run_kind_words()));
}

std::expected<Trigger, RecordError> read_trigger(std::string_view word) {
  if (const auto trigger = parse_trigger(word)) return *trigger;
  return std::unexpected(detail::unknown_variant(word, trigger_words()));
}

namespace detail {

// The variant name comes from request_kind, so it always matches the variant's position. Backup is
// written as its bare name, and every other kind as {name: value}.
Read<json> write_request_json(const Request& request) {
  using namespace request;
  const auto name = std::string(run_kind_word(request_kind(request)));
  return std::visit(
      [&](const auto& variant) -> Read<json> {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, Backup>) {
          return json(name);
        } else if constexpr (std::is_same_v<V, Copy>) {
          return json{{name, variant.target}};
        } else if constexpr (std::is_same_v<V, Prune>) {
          return json{{name, variant.repos}};
        } else if constexpr (std::is_same_v<V, Check>) {
          // Each entry is written as the two-element array [repository, reading or null] that
          // read_check_entry expects.
          json entries = json::array();
          for (const auto& entry : variant.entries) {
            entries.push_back(json::array({entry.repo, entry.reading ? write_check_reading(*entry.reading) : json(nullptr)}));
          }
          return json{{name, std::move(entries)}};
        } else if constexpr (std::is_same_v<V, Restore>) {
          auto options = QT_TRY(restore_options_json(variant.options));
          return json{{name, std::move(options)}};
        } else if constexpr (std::is_same_v<V, TestRestore>) {
          return json{{name, json::array({optional_text(variant.repo), snapshot_pick_json(variant.pick)})}};
        } else {
          return json{{name, {{"from", optional_text(variant.from)}, {"repo", variant.repo}}}};
        }
      },
      request);
}

// Looks up the run kind by exact word, then hands the value to that kind's reader.
Read<Request> parse_request(std::string_view name, const json* value) {
  using namespace request;
  auto kind = QT_TRY(read_run_kind(name));
  switch (kind) {
    case RunKind::Backup:
      QT_TRY_VOID(no_value(value));
      return Backup{};
    case RunKind::Copy: {
      const json* target = QT_TRY(variant_value(value, "newtype variant"));
      auto text = QT_TRY(read_string(*target));
      return Copy{std::move(text)};
    }
    case RunKind::Prune: {
      const json* repos = QT_TRY(variant_value(value, "newtype variant"));
      auto texts = QT_TRY(read_strings(*repos));
      return Prune{std::move(texts)};
    }
    case RunKind::Check: {
      const json* entries = QT_TRY(variant_value(value, "newtype variant"));
      // Entries are read in order, and the first bad entry fails the whole request. An empty array
      // gives a check with no entries.
      if (!entries->is_array()) return std::unexpected(invalid_type(*entries, "a sequence"));
      Check check;
      for (const auto& entry : *entries) {
        auto parsed = QT_TRY(read_check_entry(entry));
        check.entries.push_back(std::move(parsed));
      }
      return check;
    }
    case RunKind::Restore: {
      const json* options = QT_TRY(variant_value(value, "newtype variant"));
      auto restore = QT_TRY(read_restore_options(*options));
      return Restore{std::move(restore)};
    }
    case RunKind::TestRestore:
      // These two readers check for a missing value themselves.
      return QT_TRY(read_test_restore(value));
    case RunKind::Recreate:
      return QT_TRY(read_recreate(value));
  }
  // Reached only for a kind that none of the cases above names.
  return std::unexpected(unknown_variant(name, run_kind_words()));
}

Read<Request> read_request_value(const json& value) {
  auto form = QT_TRY(split_variant(value));
  return parse_request(form.name, form.value);
}

// Structure is written as a bare word, and subset as {"subset": {"n": …, "of": …}}, so Subset{1,
// 4} gives {"subset":{"n":1,"of":4}}. A sample nests its size variant, with "all" written as a
// bare word.
json write_check_reading(const CheckReading& reading) {
  if (std::holds_alternative<CheckReading::Structure>(reading.value)) return "structure";
  if (const auto* subset = std::get_if<CheckReading::Subset>(&reading.value)) {
    return {{"subset", {{"n", subset->n}, {"of", subset->of}}}};
  }
  const auto& size = std::get<CheckReading::Sample>(reading.value).size.value;
  if (const auto* percent = std::get_if<SampleSize::Percent>(&size)) {
    return {{"sample", {{"percent", percent->hundredths}}}};
  }
  if (const auto* bytes = std::get_if<SampleSize::Bytes>(&size)) return {{"sample", {{"bytes", bytes->count}}}};
  return {{"sample", "all"}};
}

Read<CheckReading> read_check_reading(std::string_view name, const json* value) {
  if (name == "structure") {
    QT_TRY_VOID(no_value(value));
    return CheckReading{CheckReading::Structure{}};
  }
  if (name == "subset") {
    // Both members must be present before either is read, and a missing "n" is reported before a
    // missing "of".
    if (value == nullptr) return std::unexpected(unit_given("struct variant"));
    if (!value->is_object()) return std::unexpected(invalid_type(*value, "struct variant"));
    const json* n = find_member(*value, "n");
    if (n == nullptr) return std::unexpected(record_error::MissingField{"n"});
    const json* of = find_member(*value, "of");
    if (of == nullptr) return std::unexpected(record_error::MissingField{"of"});
    const auto part = QT_TRY(read_unsigned(*n, u32_max, "u32"));
    const auto parts = QT_TRY(read_unsigned(*of, u32_max, "u32"));
    return CheckReading{CheckReading::Subset{static_cast<std::uint32_t>(part), static_cast<std::uint32_t>(parts)}};
  }
  if (name == "sample") {
    const json* sample = QT_TRY(variant_value(value, "newtype variant"));
    // A sample's value is itself a variant, split into its name and value before the size is read.
    auto form = QT_TRY(split_variant(*sample));
    auto size = QT_TRY(read_sample_size(form.name, form.value));
    return CheckReading{CheckReading::Sample{std::move(size)}};
  }
  return std::unexpected(unknown_variant(name, reading_names));
}

// Both picks need a value: {"newest": null} means every source, while a bare "newest" fails as a
// unit given.
Read<SnapshotPick> read_snapshot_pick(std::string_view name, const json* value) {
  if (name == "newest") {
    const json* source = QT_TRY(variant_value(value, "newtype variant"));
    const auto index = QT_TRY(read_optional_index(*source));
    return SnapshotPick{SnapshotPick::Newest{index}};
  }
  if (name == "snapshot") {
    const json* id = QT_TRY(variant_value(value, "newtype variant"));
    auto snapshot = QT_TRY(read_snapshot_id(*id));
    return SnapshotPick{SnapshotPick::Snapshot{std::move(snapshot)}};
  }
  return std::unexpected(unknown_variant(name, pick_names));
}

// read_enumeration gives the word's position in the list, so the word list must keep the
// enumeration's order.
Read<RunKind> read_run_kind_value(const json& value) {
  return static_cast<RunKind>(QT_TRY(read_enumeration(value, run_kind_words())));
}

Read<Trigger> read_trigger_value(const json& value) {
  return static_cast<Trigger>(QT_TRY(read_enumeration(value, trigger_words())));
}

void write_run_kind_field(json& object, std::string_view key, RunKind kind) {
  object[std::string(key)] = run_kind_word(kind);
}

void write_trigger_field(json& object, Trigger trigger) { object["trigger"] = trigger_word(trigger); }

void write_status_field(json& object, RunStatus status) { object["status"] = run_status_word(status); }

// No folder is written as null. A folder is written by its native text only when that text is
// valid UTF-8; otherwise the call fails with NotUnicodePath and no "to" member is set.
Read<void> write_to_field(json& object, const std::optional<std::filesystem::path>& to) {
  if (!to) {
    object["to"] = nullptr;
    return {};
  }
  if (!is_valid_utf8(to->native())) return std::unexpected(record_error::NotUnicodePath{});
  object["to"] = to->native();
  return {};
}

}  // namespace detail

}  // namespace quarrytide
