// The rows of runs: a run is created with `register_run` (a new id, its run lock and its first
// record, queued, in one transaction) or reserved with `reserve_run` (an id and a run lock, no
// record until its first save), its record is stored after every change with `save_run_record`,
// and the runs of a collection are read back newest first. Reads go through the store's run
// record cache, so an unchanged run's text is parsed once.
#pragma once

#include <functional>

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "runs/run_vocabulary.hpp"
#include "state/request.hpp"
#include "state/run_record.hpp"
#include "state/run_store.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

// A queued run with its row in `runs`, its key in `unfinished` and its stored mark set. On an
// error nothing of the run is stored and its run lock is released.
[[nodiscard]] std::expected<RunGuard, StateError> register_run(const StateStore& store, std::string_view collection,
                                                               Request request, Trigger trigger);

// A running run with an id and its run lock but no row. Never fails: when no id can be taken
// from the store, the id is the clock's milliseconds, and that id's first save refuses to
// replace a row that another run already has there.
RunGuard reserve_run(const StateStore& store, std::string_view collection, Request request, Trigger trigger);

// More work for the transaction that saves a run's row.
using AlsoInTransaction = std::function<std::expected<void, StateError>(WriteTransaction&)>;

// Creates or replaces the run's row, keeping `unfinished` in step, and does `also` in the same
// transaction; the earlier row stays on an error of either.
[[nodiscard]] std::expected<void, StateError> save_run_record(const StateStore& store, const RunRecord& record,
                                                              const Request& request,
                                                              const AlsoInTransaction& also = nullptr);

// None when the row is absent, unreadable, or the store fails.
[[nodiscard]] std::optional<RunRecord> read_run_record(const StateStore& store, std::string_view collection, std::int64_t id);

inline constexpr std::uint64_t all_runs = std::numeric_limits<std::uint64_t>::max();

// The newest `count` runs of the collection and every unfinished one, newest first; a row that
// does not read is left out. Empty when the store fails.
std::vector<RunRecord> read_recent_runs(const StateStore& store, std::string_view collection, std::uint64_t count);

// How many runs of the collection the store holds; 0 when the store fails.
std::uint64_t count_runs(const StateStore& store, std::string_view collection);

}  // namespace quarrytide
