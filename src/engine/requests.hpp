// The requests that a selection turns into: one list per selected collection, each request
// paired with its collection's name for the run engine. Pure functions of a loaded
// `Configuration`, apart from the log line of a copy of every collection that skips one.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_error.hpp"
#include "profiles/selection.hpp"
#include "runs/run_vocabulary.hpp"
#include "state/request.hpp"

namespace quarrytide {

// The requests of one kind for one selected collection. The repositories they cover are the
// selected one, else the collection's own profile and its loaded targets. A backup of one
// repository is `BackupOfRepository`; a copy needs loaded targets (`Blocked` `NoTargets`) and
// a primary that seems created (`Blocked` `PrimaryMissing`). Restore options go into the
// restore, test-restore and re-create requests.
[[nodiscard]] std::expected<std::vector<Request>, EngineError> collection_requests(const SelectedCollection& selected,
                                                                                    RunKind kind,
                                                                                    const RestoreOptions& options);

// The requests of a scope, each with its collection's name. The first failure is the result,
// except in a copy of every collection, which logs `not-copied` for a collection it cannot copy
// and goes on with the others.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, Request>>, EngineError> resolve_request_targets(
    const Configuration& configuration, const SelectionScope& scope, RunKind kind, const RestoreOptions& options);

}  // namespace quarrytide
