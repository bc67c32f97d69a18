/*
 * Reads rustic's JSON output into snapshot records: the snapshot groups of a listing, the forget
 * groups of a forget run, and one snapshot from `cat snapshot`. Each reader opens a `JsonRecord`
 * with its field names, reads the required members first and gives the optional ones defaults, and
 * `QT_TRY` returns the first error text it meets. The list readers find the record in
 * `stdout_text` through `detail::find_json_record` and wrap a failure as an `Unreadable` rustic
 * error. `read_snapshots_output` also runs the command itself and turns a failed run into a
 * `NoSnapshot` error.
 */
#include "rustic/snapshot.hpp"

#include "base/i18n.hpp"
#include "base/timestamp_text.hpp"
#include "base/try.hpp"
#include "rustic/snapshot_json.hpp"

namespace quarrytide {
namespace {

using detail::JsonRecord;

// Both letter cases count, so "ABCD" and "abcd" both pass `check_snapshot_id`.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A value that is not text fails inside `read_text` with that error; text that is not an id gives
// the translated not-a-snapshot-id message, which names the text.
std::expected<SnapshotId, std::string> read_snapshot_id(const Json& value, std::string_view field) {
  std::string text = QT_TRY(detail::read_text(value, field));
  auto id = check_snapshot_id(text);
  if (!id) return std::unexpected(display_not_a_snapshot_id(id.error()));
  return *id;
}

}  // namespace

namespace detail {

// The error quotes the text and the field: "yesterday" in `time` gives: invalid value: string
// "yesterday", expected an RFC 3339 time for field `time`.
std::expected<Timestamp, std::string> read_time(const Json& value, std::string_view field) {
  std::string text = QT_TRY(detail::read_text(value, field));
  auto time = parse_rfc3339(text);
  if (!time) return std::unexpected("invalid value: string \"" + text + "\", expected an RFC 3339 time for field `" +
                                    std::string(field) + "`");
  return *time;
}

// A non-array fails before any item is read, and an empty array gives an empty vector. Each item
// is read under the list's field name, so an error names the list, not the index. The first bad
// item ends the read.
std::expected<std::vector<std::string>, std::string> read_texts(const Json& value, std::string_view field) {
  if (!value.is_array()) return std::unexpected("invalid type, expected a sequence for field `" + std::string(field) + "`");
  std::vector<std::string> texts;
  for (const Json& item : value) {
    auto parsed = QT_TRY(detail::read_text(item, field));
    texts.push_back(std::move(parsed));
  }
  return texts;
}

}  // namespace detail

namespace {

using detail::read_texts;

// Works like `read_texts`, but each item goes through `read`, so one loop serves groups, snapshots
// and forget items. Its errors use the field name passed in; the located lists pass "records".
template <typename T>
std::expected<std::vector<T>, std::string> read_list(const Json& value, std::string_view field,
                                                     std::expected<T, std::string> (*read)(const Json&)) {
  if (!value.is_array()) return std::unexpected("invalid type, expected a sequence for field `" + std::string(field) + "`");
  std::vector<T> items;
  for (const Json& item : value) {
    auto parsed = QT_TRY(read(item));
    items.push_back(std::move(parsed));
  }
  return items;
}

}  // namespace

namespace detail {

// Missing counts read as 0, so a summary object with none of them gives all zeros.
// `backup_duration` keeps `Summary`'s default when it is absent.
std::expected<Summary, std::string> read_summary(const Json& value) {
  auto record = QT_TRY(JsonRecord::open(value, "Summary", {"total_files_processed", "total_bytes_processed",
                                                            "data_added_packed", "backup_duration"}));
  Summary summary;
  summary.total_files_processed = QT_TRY(record.optional_unsigned("total_files_processed")).value_or(0);
  summary.total_bytes_processed = QT_TRY(record.optional_unsigned("total_bytes_processed")).value_or(0);
  summary.data_added_packed = QT_TRY(record.optional_unsigned("data_added_packed")).value_or(0);
  if (const Json* duration = record.find("backup_duration")) {
    summary.backup_duration = QT_TRY(read_number(*duration, "backup_duration"));
  }
  return summary;
}

// A missing summary and a null summary both give an empty optional. A summary that is present but
// unreadable fails the whole snapshot.
std::expected<std::optional<Summary>, std::string> read_optional_summary(const JsonRecord& record) {
  const Json* value = record.find("summary");
  if (value == nullptr || value->is_null()) return std::optional<Summary>();
  return QT_TRY(read_summary(*value));
}

// `id`, `time` and `paths` are checked in this order, so the first one missing or bad is the error
// reported. A missing `hostname` becomes "". `original` is read only when present and not null,
// and it must then be a valid id.
std::expected<Snapshot, std::string> read_snapshot_value(const Json& value) {
  auto record = QT_TRY(JsonRecord::open(value, "Snapshot", {"id", "time", "paths", "hostname", "original", "summary"}));
  Snapshot snapshot;
  const auto* id_member = QT_TRY(record.required("id"));
  snapshot.id = QT_TRY(read_snapshot_id(*id_member, "id"));
  const auto* time_member = QT_TRY(record.required("time"));
  snapshot.time = QT_TRY(detail::read_time(*time_member, "time"));
  const auto* paths_member = QT_TRY(record.required("paths"));
  snapshot.paths = QT_TRY(read_texts(*paths_member, "paths"));
  snapshot.hostname = QT_TRY(record.optional_text("hostname")).value_or("");
  if (const Json* original = record.find("original"); original != nullptr && !original->is_null()) {
    snapshot.original = QT_TRY(read_snapshot_id(*original, "original"));
  }
  snapshot.summary = QT_TRY(read_optional_summary(record));
  return snapshot;
}

}  // namespace detail

namespace {

std::expected<SnapshotGroup, std::string> read_group(const Json& value) {
  auto record = QT_TRY(JsonRecord::open(value, "SnapshotGroup", {"group_key", "snapshots"}));
  SnapshotGroup group;
  const auto* group_key = QT_TRY(record.required("group_key"));
  // A null or absent `hostname` leaves `group_key.hostname` at its default.
  auto key = QT_TRY(JsonRecord::open(*group_key, "GroupKey", {"hostname"}));
  if (const Json* hostname = key.find("hostname"); hostname != nullptr && !hostname->is_null()) {
    group.group_key.hostname = QT_TRY(detail::read_text(*hostname, "hostname"));
  }
  const auto* snapshots_member = QT_TRY(record.required("snapshots"));
  group.snapshots = QT_TRY(read_list<Snapshot>(*snapshots_member, "snapshots",
                                               detail::read_snapshot_value));
  return group;
}

std::expected<ForgetItem, std::string> read_forget_item(const Json& value) {
  auto record = QT_TRY(JsonRecord::open(value, "ForgetItem", {"snapshot", "keep", "reasons"}));
  ForgetItem item;
  const auto* snapshot_member = QT_TRY(record.required("snapshot"));
  item.snapshot = QT_TRY(detail::read_snapshot_value(*snapshot_member));
  const Json* keep = QT_TRY(record.required("keep"));
  // Only a JSON boolean is accepted: the text "true" or the number 1 is rejected.
  if (!keep->is_boolean()) return std::unexpected(std::string("invalid type, expected a boolean for field `keep`"));
  item.keep = keep->get<bool>();
  // When `reasons` is absent, the default list stays; when present, it must be an array of texts.
  if (const Json* reasons = record.find("reasons")) item.reasons = QT_TRY(read_texts(*reasons, "reasons"));
  return item;
}

std::expected<ForgetGroup, std::string> read_forget_group(const Json& value) {
  auto record = QT_TRY(JsonRecord::open(value, "ForgetGroup", {"items"}));
  const auto* items = QT_TRY(record.required("items"));
  auto forget_items = QT_TRY(read_list<ForgetItem>(*items, "items", read_forget_item));
  return ForgetGroup{std::move(forget_items)};
}

// Locates a list of records in rustic's output.
template <typename T>
std::expected<std::vector<T>, RusticError> read_located_list(const RusticOutput& output, const SemanticVersion& version,
                                                             std::expected<T, std::string> (*read)(const Json&)) {
  std::vector<T> items;
  auto found = detail::find_json_record(output.stdout_text, [&](Json& value) -> std::expected<void, std::string> {
    items = QT_TRY(read_list<T>(value, "records", read));
    return {};
  });
  // The text from `find_json_record` becomes the detail of the `Unreadable` error, together with
  // the version and the output's command.
  if (!found) return std::unexpected(RusticError{RusticError::Unreadable{version, found.error(), output.command}});
  return items;
}

}  // namespace

std::string display_not_a_snapshot_id(const NotASnapshotId& error) {
  return message_text_with_args("rustic-error-not-a-snapshot-id", {{"id", error.id}});
}

// The length must be 4 to 64 characters, inclusive. "abc" fails on length, "abcg" fails on the
// digit test, and empty text fails on length. A valid id keeps the text as given, with its case
// unchanged.
std::expected<SnapshotId, NotASnapshotId> check_snapshot_id(std::string_view text) {
  bool valid = text.size() >= 4 && text.size() <= 64;
  for (char c : text) valid = valid && is_hex_digit(c);
  if (!valid) return std::unexpected(NotASnapshotId{std::string(text)});
  return SnapshotId{std::string(text)};
}

std::expected<std::vector<SnapshotGroup>, RusticError> read_snapshot_groups(const RusticOutput& output,
                                                                            const SemanticVersion& version) {
  return read_located_list<SnapshotGroup>(output, version, read_group);
}

std::expected<std::vector<ForgetGroup>, RusticError> read_forget_groups(const RusticOutput& output,
                                                                        const SemanticVersion& version) {
  return read_located_list<ForgetGroup>(output, version, read_forget_group);
}

std::string to_long_text(const SnapshotReadError& error) {
  // A `RusticError` is shown through its own long text; a plain reason text is returned as it is.
  if (auto* rustic = std::get_if<RusticError>(&error.reason)) return to_long_text(*rustic);
  return std::get<std::string>(error.reason);
}

std::expected<Snapshot, SnapshotReadError> read_snapshots_output(const RusticAccess& access, CallSink& sink,
                                                                 std::string_view profile,
                                                                 const std::filesystem::path& folder,
                                                                 std::string_view id) {
  auto no_snapshot = [&](std::string source) {
    return SnapshotReadError{RusticError{RusticError::NoSnapshot{std::move(source), std::string(id), std::string(profile)}}};
  };
  // The "--" ends the options, so an id that starts with '-' reaches rustic as the id and not as
  // an option.
  RusticInvocation invocation{.profile = std::string(profile), .folder = folder,
                              .args = {"cat", "snapshot", "--", std::string(id)}};
  auto output = access.runner->run(invocation, sink, nullptr);
  // A run that could not finish and a run with a nonzero exit both become `NoSnapshot`, carrying
  // the failure's text, the id and the profile.
  if (!output) return std::unexpected(no_snapshot(to_long_text(output.error())));
  if (!output->success) {
    return std::unexpected(no_snapshot(to_long_text(RusticError{RusticError::Failed{failure_from_output(*output)}})));
  }
  std::optional<Json> located;
  auto found = detail::find_json_record(output->stdout_text, [&](Json& value) -> std::expected<void, std::string> {
    located = std::move(value);
    return {};
  });
  if (!found) {
    // The command is named "cat" here, because this output comes from the `cat snapshot`
    // invocation built above.
    return std::unexpected(SnapshotReadError{RusticError{RusticError::Unreadable{access.version, found.error(), "cat"}}});
  }
  // rustic's snapshot file does not carry its own id.
  Json value = std::move(*located);
  // A null value becomes an empty object, so after the id is set, the read reports the missing
  // `time` rather than a type error.
  if (value.is_null()) value = Json::object();
  if (!value.is_object()) return std::unexpected(SnapshotReadError{std::string("invalid type, expected struct Snapshot")});
  // The requested id is written over any `id` member. It is still checked by
  // `read_snapshot_value`, so a non-hex id fails there even after rustic succeeded.
  value["id"] = std::string(id);
  auto snapshot = detail::read_snapshot_value(value);
  if (!snapshot) return std::unexpected(SnapshotReadError{snapshot.error()});
  return *snapshot;
}

}  // namespace quarrytide
