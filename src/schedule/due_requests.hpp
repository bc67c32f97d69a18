// What is due for one collection at one moment: its backup, the copy to its copy targets, and a
// prune and a check of each repository, each with the time it is due (none: not scheduled). The
// scheduler starts those due now and sleeps until the earliest later time; the `due` command
// runs those due now. Reads the ledger the caller passes; its one write records when a
// repository step's schedule started to count (the ledger's `scheduled`).
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "base/clock.hpp"
#include "profiles/collection.hpp"
#include "state/ledger.hpp"
#include "state/request.hpp"
#include "state/state_error.hpp"

namespace quarrytide {

struct Configuration;

struct DueRequest {
  Request request;
  std::optional<Timestamp> due;  // at or before the evaluation moment: due now
  friend bool operator==(const DueRequest&, const DueRequest&) = default;
};

// In order: the backup; the copy to every target (always present); then for the primary and
// each loaded copy target a prune (left out while the target is behind; only with a keep rule
// to be scheduled) and a check. A repository known missing, and a local one that never received
// a snapshot, get neither. Fails only when the changes of `scheduled` cannot be saved. With
// `saved`, which may be `&ledger`, the ledger as stored after those changes lands there when
// there were any, so a caller that evaluates several collections against one ledger keeps it
// current without reading it again.
[[nodiscard]] std::expected<std::vector<DueRequest>, StateError> due_requests(const Configuration& configuration,
                                                                              const Collection& collection,
                                                                              const Ledger& ledger, Timestamp now,
                                                                              Ledger* saved = nullptr);

// What of one evaluation runs now: the requests due at `now` or before, in their order, and the
// earliest of the others that has a due time (of equal times the first), when to look again.
struct RunsNow {
  std::vector<Request> now;
  std::optional<DueRequest> next;
};
RunsNow runs_now(std::vector<DueRequest> due, Timestamp now);

}  // namespace quarrytide
