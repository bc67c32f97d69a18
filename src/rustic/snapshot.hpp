// The records of rustic's JSON output that describe snapshots, the snapshot id rule, and the
// location of a JSON record in rustic's standard output. Records are read, never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/semver.hpp"
#include "rustic/cli.hpp"
#include "rustic/error.hpp"
#include "rustic/output.hpp"

namespace quarrytide {

// 4 to 64 ASCII hexadecimal digits, kept exactly as written (case included).
struct SnapshotId {
  std::string text;
  friend auto operator<=>(const SnapshotId&, const SnapshotId&) = default;
};

// The digits of a snapshot id that the pages show for it.
inline constexpr std::size_t short_id_length = 8;

// A text that is not a snapshot id.
struct NotASnapshotId {
  std::string id;
};

std::string display_not_a_snapshot_id(const NotASnapshotId& error);
inline std::string to_text(const NotASnapshotId& error) { return display_not_a_snapshot_id(error); }

// The id rule on plain text: the whole text, nothing trimmed.
[[nodiscard]] std::expected<SnapshotId, NotASnapshotId> check_snapshot_id(std::string_view text);

// The figures of one backup; each 0 when rustic leaves it out.
struct Summary {
  std::uint64_t total_files_processed = 0;
  std::uint64_t total_bytes_processed = 0;
  std::uint64_t data_added_packed = 0;
  double backup_duration = 0;  // seconds
  friend bool operator==(const Summary&, const Summary&) = default;
};

struct Snapshot {
  SnapshotId id;
  Timestamp time;
  std::vector<std::string> paths;
  std::string hostname;  // empty when rustic leaves it out
  std::optional<SnapshotId> original;
  std::optional<Summary> summary;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct GroupKey {
  std::optional<std::string> hostname;
  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

struct SnapshotGroup {
  GroupKey group_key;
  std::vector<Snapshot> snapshots;
};

struct ForgetItem {
  Snapshot snapshot;
  bool keep = false;
  std::vector<std::string> reasons;
};

struct ForgetGroup {
  std::vector<ForgetItem> items;
};

// Readers of rustic's output: the record is located in standard output (at the start of the
// text or of a line, else the whole text); a failure to locate it is `Unreadable`, naming the
// output's command and the version of the rustic in use.
[[nodiscard]] std::expected<std::vector<SnapshotGroup>, RusticError> read_snapshot_groups(
    const RusticOutput& output, const SemanticVersion& version);
[[nodiscard]] std::expected<std::vector<ForgetGroup>, RusticError> read_forget_groups(const RusticOutput& output,
                                                                                     const SemanticVersion& version);

// What a caller needs to run rustic for one profile.
struct RusticAccess {
  RusticRunner* runner = nullptr;
  SemanticVersion version;  // of the rustic in use
};

// The error of `read_snapshots_output`: rustic's, or the JSON reader's when the snapshot
// itself does not match.
struct SnapshotReadError {
  std::variant<RusticError, std::string> reason;
};
std::string to_long_text(const SnapshotReadError& error);

// Runs `cat snapshot <id>` for the profile and reads the snapshot; its id is the one asked for.
[[nodiscard]] std::expected<Snapshot, SnapshotReadError> read_snapshots_output(const RusticAccess& access,
                                                                               CallSink& sink,
                                                                               std::string_view profile,
                                                                               const std::filesystem::path& folder,
                                                                               std::string_view id);

}  // namespace quarrytide
