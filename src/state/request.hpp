// `Request`: what a run was asked to do, one of seven kinds with their options. Every stored run
// keeps its request (under "request"), so a run queued when its process ended can be started
// again from it; the JSON form and the variant order are therefore a stored format. The
// collection a request belongs to travels beside it. Plain values.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "runs/check_reading.hpp"
#include "runs/run_vocabulary.hpp"
#include "rustic/snapshot.hpp"
#include "state/record_error.hpp"

namespace quarrytide {

struct RestoreOptions {
  std::optional<std::string> from;            // the repository to restore from
  std::optional<Timestamp> at;                // the newest snapshots taken at or before this
  std::optional<SnapshotId> snapshot;         // this snapshot of `from` (else of the primary)
  std::optional<std::string> path;            // only this path inside the snapshot
  std::optional<std::uint64_t> source;        // only the collection's source at this position
  std::optional<std::filesystem::path> to;    // into this folder instead of in place
  bool missing = false;                       // only paths that are missing or empty
  bool dry_run = false;                       // only report what would be written where
};

// `to` compares as a path: a doubled or a trailing separator makes no difference.
bool operator==(const RestoreOptions& left, const RestoreOptions& right);

// Which snapshot a test restore reads.
struct SnapshotPick {
  // The newest snapshot of the source at this position; of every source when none.
  struct Newest {
    std::optional<std::uint64_t> source;
    friend bool operator==(const Newest&, const Newest&) = default;
  };
  struct Snapshot {
    SnapshotId id;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };
  std::variant<Newest, Snapshot> value;
  friend bool operator==(const SnapshotPick&, const SnapshotPick&) = default;
};

namespace request {
struct Backup {
  friend bool operator==(const Backup&, const Backup&) = default;
};
// The collection's own name as target stands for every copy target.
struct Copy {
  std::string target;
  friend bool operator==(const Copy&, const Copy&) = default;
};
struct Prune {
  std::vector<std::string> repos;
  friend bool operator==(const Prune&, const Prune&) = default;
};
// Without a reading, the run plan takes it from the repository's check-subsets setting.
struct CheckEntry {
  std::string repo;
  std::optional<CheckReading> reading;
  friend bool operator==(const CheckEntry&, const CheckEntry&) = default;
};
struct Check {
  std::vector<CheckEntry> entries;
  friend bool operator==(const Check&, const Check&) = default;
};
struct Restore {
  RestoreOptions options;
  friend bool operator==(const Restore&, const Restore&) = default;
};
// From the repository named, or the one the engine chooses.
struct TestRestore {
  std::optional<std::string> repo;
  SnapshotPick pick;
  friend bool operator==(const TestRestore&, const TestRestore&) = default;
};
// From `from`, or the default source (the primary from its newest copy target, a target from
// the primary).
struct Recreate {
  std::string repo;
  std::optional<std::string> from;
  friend bool operator==(const Recreate&, const Recreate&) = default;
};
}  // namespace request

// The order is the `RunKind` order: a request's kind is its variant's position.
using Request = std::variant<request::Backup, request::Copy, request::Prune, request::Check,
                             request::Restore, request::TestRestore, request::Recreate>;

RunKind request_kind(const Request& request);

// The one repository or copy target the request is limited to: a copy's target unless it is the
// collection's own name; the one entry of a prune or check; a test restore's repository; the
// repository re-created.
[[nodiscard]] std::optional<std::string> request_scope_name(const Request& request, std::string_view collection);

// The request's JSON value as compact text; fails only on a restore folder that is not UTF-8.
[[nodiscard]] std::expected<std::string, RecordError> write_request(const Request& request);

// Reads the JSON text of a request (the stored value under "request").
[[nodiscard]] std::expected<Request, RecordError> parse_request(std::string_view json_text);

// The exact word, case included; anything else is an unknown variant.
[[nodiscard]] std::expected<RunKind, RecordError> read_run_kind(std::string_view word);
[[nodiscard]] std::expected<Trigger, RecordError> read_trigger(std::string_view word);

}  // namespace quarrytide
