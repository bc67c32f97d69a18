// How runs live in the state store: the run id of each new run, the writing of a run's document
// with the `unfinished` marker kept in step, the discarding of a run that never left the queue,
// the settling of queued runs that an ended process left behind, and `RunGuard`, the value that
// stands for one registered run in the process that registered it. `allocate_run_id` and
// `write_run_record` run inside their caller's write transaction; the others take the state lock
// and run one transaction of their own.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "state/request.hpp"
#include "state/run_record.hpp"
#include "state/state_store.hpp"
#include "sys/file_lock.hpp"

namespace quarrytide {

// The saved rustic log of a run while it is written: the file, the bytes written to it, and the
// newest lines that came after it was full, with their count.
struct SavedRunLog {
  std::optional<std::ofstream> file;
  std::uint64_t bytes_written = 0;
  std::deque<std::string> tail;
  std::uint64_t tail_lines = 0;
};

// One registered run. `lock` is the run lock ("run:<collection>:<id>"), held for the guard's life
// and none when it could not be opened or taken. `stored` is set while the record is in the
// store: the run saves its record only while it is set, and a failed save lowers it. End a guard
// with `drop_run_guard`. `stop` is the process's stop (the services' token), none where the
// process never stops its runs.
struct RunGuard {
  RunRecord record;
  Request request;
  std::optional<sys::LockFile> lock;
  StateStore store;
  bool stored = false;
  SavedRunLog log;
  std::stop_token stop;
};

// The name of a run's lock: "run:<collection>:<id>".
std::string run_lock_resource(std::string_view collection, std::int64_t id);

// The new run id of the collection: the clock's milliseconds since the epoch, moved past the
// highest stored id and up to the stored next id; the next id is stored as this one plus one.
// Fails with the store's error, or `RunIdsExhausted` when no greater id is left.
[[nodiscard]] std::expected<std::int64_t, StateError> allocate_run_id(WriteTransaction& transaction,
                                                                      const Clock& clock,
                                                                      std::string_view collection);

// Stores the run's document under (collection, id), replacing what was there, and keeps the run
// in `unfinished` exactly while its status is queued or running. Neither commits nor counts a
// change.
[[nodiscard]] std::expected<void, StateError> write_run_record(WriteTransaction& transaction,
                                                               const RunRecord& record, const Request& request);

// Every run in `unfinished` (of one collection, or of all) whose document and request read, in
// key order; a run whose text is missing or does not read is left out, and a failure to read
// the store gives none.
std::vector<Queued> list_queued_requests(const StateStore& store, const std::optional<std::string>& collection);

// Removes the run when its stored document reads with the status queued; raises the collection's
// change counter either way. Whether the run was removed.
[[nodiscard]] std::expected<bool, StateError> discard_queued_run(const StateStore& store, std::string_view collection,
                                                                 std::int64_t id);

// Removes every queued run whose run lock no live process holds, raises the store's global
// change counter, and returns the removed runs that the web UI had started, in listing order.
// Running runs and runs locked by a live process are left alone.
// With `SettleWeb::Keep` the web runs that carry a request stay in the store: the caller
// removes each once its new run is registered, so that no request is lost.
enum class SettleWeb { Remove, Keep };
[[nodiscard]] std::expected<std::vector<Queued>, StateError> settle_queued_runs(
    const StateStore& store, SettleWeb web = SettleWeb::Remove);

// Ends a guard: a run still queued is discarded unless the guard's stop was requested (then it
// stays for the next server start to settle); then the run lock's file is deleted and the lock
// released. Never fails.
void drop_run_guard(RunGuard guard);

// `<state>/runs/<collection>/<id>.log`. A collection name that could leave or alias the folder
// (empty, ".", "..", holding "/" or NUL) or that holds "%" is written as "%" and the hex of its
// bytes, so that every collection gets a folder of its own inside `runs`; when that form is longer
// than a file name may be, the hex of the name's first 118 bytes, "-" and the 16 hex digits of
// the name's FNV-1a hash.
std::filesystem::path run_log_path(const std::filesystem::path& state_folder, std::string_view collection,
                                   std::int64_t id);

}  // namespace quarrytide
