/*
 * Reads rustic's JSON output into the records of stats.hpp. The repository config and index
 * figures are located in standard output with `detail::find_json_record`, and a failure to locate
 * them becomes `RusticError::Unreadable` with the version and the output's command. A dry run's
 * plan is read as JSON values that follow each other, and a backup's output is scanned line by
 * line for summary lines. Each object is opened with `JsonRecord::open`, which is given its type
 * name and the fields read, and `QT_TRY` passes the first error text back to the caller.
 */
#include "rustic/stats.hpp"

#include "base/try.hpp"
#include "rustic/snapshot_json.hpp"

namespace quarrytide {
namespace {

using detail::JsonRecord;

// `size` is required; `data_size` falls back to 0 when `optional_unsigned` gives none.
std::expected<Sized, std::string> read_sized(const Json& value) {
  auto record = QT_TRY(JsonRecord::open(value, "Sized", {"size", "data_size"}));
  Sized sized;
  sized.size = QT_TRY(record.unsigned_number("size"));
  sized.data_size = QT_TRY(record.optional_unsigned("data_size")).value_or(0);
  return sized;
}

std::expected<RepoStats, std::string> read_stats_value(const Json& value) {
  auto record = QT_TRY(JsonRecord::open(value, "RepoStats", {"index"}));
  RepoStats stats;
  const Json* index = record.find("index");
  // A missing or null index is no error: the stats come back with `index` empty.
  if (index == nullptr || index->is_null()) return stats;
  auto index_record = QT_TRY(JsonRecord::open(*index, "RepoIndex", {"blobs"}));
  const Json* blobs = QT_TRY(index_record.required("blobs"));
  // A present index needs a `blobs` array, and one unreadable blob refuses the whole record.
  if (!blobs->is_array()) return std::unexpected(std::string("invalid type, expected a sequence for field `blobs`"));
  RepoIndex repo_index;
  for (const Json& blob : *blobs) {
    auto parsed = QT_TRY(read_sized(blob));
    repo_index.blobs.push_back(std::move(parsed));
  }
  stats.index = std::move(repo_index);
  return stats;
}

std::expected<Planned, std::string> read_planned(const Json& value) {
  auto record = QT_TRY(JsonRecord::open(value, "Planned", {"paths", "summary"}));
  Planned planned;
  const auto* paths_member = QT_TRY(record.required("paths"));
  planned.paths = QT_TRY(detail::read_texts(*paths_member, "paths"));
  // Per `read_optional_summary`, an absent or null `summary` leaves the plan without one.
  planned.summary = QT_TRY(detail::read_optional_summary(record));
  return planned;
}

}  // namespace

std::expected<RepoConfig, RusticError> read_repo_config(const RusticOutput& output, const SemanticVersion& version) {
  RepoConfig config;
  auto found = detail::find_json_record(output.stdout_text, [&](Json& value) -> std::expected<void, std::string> {
    auto record = QT_TRY(JsonRecord::open(value, "Config", {"id"}));
    config.id = QT_TRY(record.text("id"));
    return {};
  });
  // `config` stays default only on this path, which returns the error instead of it.
  if (!found) return std::unexpected(RusticError{RusticError::Unreadable{version, found.error(), output.command}});
  return config;
}

std::expected<RepoStats, RusticError> read_repo_stats(const RusticOutput& output, const SemanticVersion& version) {
  RepoStats stats;
  auto found = detail::find_json_record(output.stdout_text, [&](Json& value) -> std::expected<void, std::string> {
    stats = QT_TRY(read_stats_value(value));
    return {};
  });
  // `stats` is assigned only once the value has been read in full, so a partly read record is
  // never returned.
  if (!found) return std::unexpected(RusticError{RusticError::Unreadable{version, found.error(), output.command}});
  return stats;
}

std::expected<std::vector<Planned>, std::string> read_dry_run_plan(std::string_view stdout_text) {
  std::vector<Planned> plans;
  size_t at = 0;
  while (true) {
    while (at < stdout_text.size() && detail::is_json_blank(stdout_text[at])) ++at;
    if (at >= stdout_text.size()) return plans;
    // Values may follow each other without blanks: read one, then find where it ended.
    size_t end = 0;
    // `end` counts characters from `at`, so a 40-character value read at 10 moves `at` to 50, just
    // past it.
    auto value = parse_json_prefix(stdout_text.substr(at), end);
    if (!value) return std::unexpected(std::move(value.error().message));
    auto parsed = QT_TRY(read_planned(*value));
    plans.push_back(std::move(parsed));
    at += end;
  }
}

namespace {

// Calls `seen` with each summary line of a backup's standard output.
template <typename Seen>
void for_each_backup_summary(std::string_view stdout_text, Seen seen) {
  size_t start = 0;
  while (start < stdout_text.size()) {
    size_t end = stdout_text.find('\n', start);
    std::string_view line = stdout_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A last line without a newline still ends the loop, because `start` jumps to the end of the
    // text.
    start = end == std::string_view::npos ? stdout_text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Lines that do not read as JSON objects, such as progress text, are skipped and are not
    // errors.
    auto value = detail::read_rustic_json(line);
    if (!value || !value->is_object()) continue;
    auto type = value->find("message_type");
    if (type == value->end() || *type != "summary") continue;
    seen(*value);
  }
}

}  // namespace

std::expected<std::vector<SnapshotId>, std::string> read_backup_summaries(std::string_view stdout_text) {
  std::vector<SnapshotId> ids;
  std::size_t summaries = 0;
  std::optional<std::string> bad;
  for_each_backup_summary(stdout_text, [&](const Json& summary) {
    // A summary counts even without a `snapshot_id`, so an unchanged backup still satisfies the
    // "no summary line" check.
    ++summaries;
    auto id = summary.find("snapshot_id");
    if (id == summary.end() || id->is_null()) return;
    if (!id->is_string()) {
      bad = "invalid type, expected a string for field `snapshot_id`";
    } else if (auto checked = check_snapshot_id(id->get<std::string>())) {
      ids.push_back(std::move(*checked));
    } else {
      bad = to_text(checked.error());
    }
  });
  // A bad id wins over any good ones: the loop runs on, but all collected ids are discarded, and a
  // later bad id replaces an earlier message.
  if (bad) return std::unexpected(std::move(*bad));
  if (summaries == 0) return std::unexpected(std::string("no summary line"));
  return ids;
}

}  // namespace quarrytide
