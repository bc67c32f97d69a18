/*
 * Keeps runs in the state store. It hands out run ids per collection and writes each run's
 * document while keeping the `unfinished` table in step with its status. It lists and discards
 * queued runs, and settles queued runs whose lock no process holds. `allocate_run_id` and
 * `write_run_record` work inside a caller's transaction; the other store functions open their own
 * through `read_state` or `write_state`. A `RunGuard` ends in `drop_run_guard`, which discards a
 * run that is still queued and removes its lock file. Log paths turn collection names into folder
 * names that stay inside `runs`.
 */
#include "state/run_store.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "base/try.hpp"
#include "state/lock_files.hpp"

namespace quarrytide {

namespace {

bool is_unfinished(RunStatus status) { return status == RunStatus::Queued || status == RunStatus::Running; }

// A name that is one plain folder name of its own: not empty, not "." or "..", without "/" or
// NUL, and without "%", which starts the written form of every other name.
bool is_plain_folder_name(std::string_view name) {
  // The literal is given its length of 3 so that NUL is one of the characters searched for; a
  // plain C string would end before it. Names holding "%" are never plain, so a plain name cannot
  // equal an encoded one.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/%\0", 3)) == std::string_view::npos;
}

// The longest file name Linux file systems take.
constexpr std::size_t longest_folder_name = 255;

std::string folder_name(std::string_view collection) {
  if (is_plain_folder_name(collection)) return std::string(collection);
  std::string name = "%" + hex_encode_bytes(collection);
  // A 100-byte name becomes 201 characters and is kept; a 128-byte name becomes 257 and takes the
  // shortened form.
  if (name.size() <= longest_folder_name) return name;
  // Too long for a folder name: the hex of a prefix, "-" (never in the hex form) and the hash of
  // the whole name.
  constexpr std::size_t kept_bytes = (longest_folder_name - 1 - 1 - 16) / 2;
  // (255 - 1 - 1 - 16) / 2 = 118 bytes are kept, so the name has 1 + 236 + 1 + 16 = 254
  // characters.
  return fmt::format("%{}-{:016x}", hex_encode_bytes(collection.substr(0, kept_bytes)), fnv1a_64(collection));
}

// Out of line: g++ 12 wrongly warns of an uninitialised variant member when this is inlined.
[[gnu::noinline]] StateError not_written(const RunRecord& record, const RecordError& cause) {
  return StateError::RunNotWritten{record.collection, record.id, cause};
}

}  // namespace

std::string run_lock_resource(std::string_view collection, std::int64_t id) {
  return fmt::format("run:{}:{}", collection, id);
}

std::expected<std::int64_t, StateError> allocate_run_id(WriteTransaction& transaction, const Clock& clock,
                                                        std::string_view collection) {
  const std::string name(collection);
  std::optional<std::int64_t> highest;
  {
    auto runs = QT_TRY(open_runs_table(transaction));
    // The collection's highest stored id is the last key of its range, read backward with a limit
    // of one.
    auto last = QT_TRY(runs.range({name, run_id_min}, {name, run_id_max}, Direction::Backward, 1));
    if (!last.empty()) highest = last.front().first.second;
  }
  auto run_ids = QT_TRY(open_run_ids_table(transaction));
  auto stored_next = QT_TRY(run_ids.get(name));

  const Timestamp now = clock.clock_now();
  std::int64_t id = 0;
  // Milliseconds since the epoch; a clock so far out that this overflows is clamped by its sign to
  // the lowest or highest id.
  if (__builtin_mul_overflow(now.seconds, std::int64_t{1000}, &id) ||
      __builtin_add_overflow(id, std::int64_t{now.nanoseconds / 1'000'000}, &id)) {
    id = now.seconds < 0 ? run_id_min : run_id_max;
  }
  if (highest) {
    // `run_id_max` has no successor, so the collection is out of ids.
    if (*highest == run_id_max) return std::unexpected(StateError::RunIdsExhausted{name});
    id = std::max(id, *highest + 1);
  }
  // The stored next id keeps an id from coming back after its row is deleted, or when no row was
  // ever written for it, as with `reserve_run`. For a clock at 12.345 s (12345), a highest stored
  // id of 12400 and a stored next id of 12410, the id is 12410 and 12411 is stored as next.
  if (stored_next) id = std::max(id, *stored_next);
  // `run_id_max` itself is refused because the next id stored, id + 1, would overflow.
  if (id == run_id_max) return std::unexpected(StateError::RunIdsExhausted{name});
  QT_TRY_VOID(run_ids.insert(name, id + 1));
  return id;
}

std::expected<void, StateError> write_run_record(WriteTransaction& transaction, const RunRecord& record,
                                                 const Request& request) {
  auto text = write_run_document(record, request);
  // A document that cannot be written fails before any table is touched.
  if (!text) return std::unexpected(not_written(record, text.error()));
  const RunKey key{record.collection, record.id};
  {
    auto runs = QT_TRY(open_runs_table(transaction));
    QT_TRY_VOID(runs.insert(key, *text));
  }
  auto unfinished = QT_TRY(open_unfinished_table(transaction));
  // A run that reaches any other status leaves `unfinished`.
  if (is_unfinished(record.status)) {
    QT_TRY_VOID(unfinished.insert(key, Empty{}));
  } else {
    QT_TRY_VOID(unfinished.remove(key));
  }
  return {};
}

std::vector<Queued> list_queued_requests(const StateStore& store, const std::optional<std::string>& collection) {
  auto listed = read_state(store, [&](ReadTransaction& transaction) -> std::expected<std::vector<Queued>, StateError> {
    std::vector<RunKey> keys;
    {
      auto unfinished = QT_TRY(open_unfinished_table(transaction));
      // One collection's key range, or every row of `unfinished`.
      auto rows = collection ? QT_TRY(unfinished.range({*collection, run_id_min}, {*collection, run_id_max}))
                             : QT_TRY(unfinished.rows());
      for (auto& row : rows) keys.push_back(std::move(row.first));
    }
    auto runs = QT_TRY(open_runs_table(transaction));
    std::vector<Queued> queued;
    for (const auto& key : keys) {
      auto text = QT_TRY(runs.get(key));
      if (!text) continue;
      auto view = read_queued_request(*text);
      if (view) queued.push_back(std::move(*view));
    }
    return queued;
  });
  if (!listed) return {};
  return std::move(*listed);
}

std::expected<bool, StateError> discard_queued_run(const StateStore& store, std::string_view collection,
                                                   std::int64_t id) {
  const RunKey key{std::string(collection), id};
  return write_state(store, ChangeScope::of_collection(key.first),
                     [&](WriteTransaction& transaction) -> std::expected<bool, StateError> {
                       {
                         auto runs = QT_TRY(open_runs_table(transaction));
                         auto text = QT_TRY(runs.get(key));
                         if (!text) return false;
                         auto record = parse_run_record(*text);
                         // Only a still-queued run is removed: a running run, a finished run or a
                         // row that does not parse gives false and removes nothing.
                         if (!record || record->status != RunStatus::Queued) return false;
                         QT_TRY_VOID(runs.remove(key));
                       }
                       auto unfinished = QT_TRY(open_unfinished_table(transaction));
                       QT_TRY_VOID(unfinished.remove(key));
                       return true;
                     });
}

std::expected<std::vector<Queued>, StateError> settle_queued_runs(const StateStore& store, SettleWeb web) {
  std::vector<Queued> settled;
  for (auto& queued : list_queued_requests(store, std::nullopt)) {
    const auto& record = queued.record;
    if (record.status != RunStatus::Queued) continue;
    // A queued run whose lock is held belongs to a live process and stays.
    if (is_lock_held(store.folder, run_lock_resource(record.collection, record.id))) continue;
    settled.push_back(std::move(queued));
  }
  auto restartable = [](const Queued& queued) { return queued.record.trigger == Trigger::Web && queued.request; };
  // With three settled runs (web A with a request, web B without one and scheduled C), `Remove`
  // deletes all three and returns A and B, while `Keep` deletes B and C and returns only A, still
  // stored.
  auto removed = [&](const Queued& queued) { return web == SettleWeb::Remove || !restartable(queued); };
  // All deletions happen in one whole-store transaction; any error returns before a run is handed
  // back.
  QT_TRY_VOID(write_state(store, ChangeScope::whole_store(),
                     [&](WriteTransaction& transaction) -> std::expected<bool, StateError> {
                       {
                         auto runs = QT_TRY(open_runs_table(transaction));
                         for (const auto& queued : settled) {
                           if (removed(queued)) QT_TRY_VOID(runs.remove({queued.record.collection, queued.record.id}));
                         }
                       }
                       auto unfinished = QT_TRY(open_unfinished_table(transaction));
                       for (const auto& queued : settled) {
                         if (removed(queued)) QT_TRY_VOID(unfinished.remove({queued.record.collection, queued.record.id}));
                       }
                       return true;
                     }));
  if (web == SettleWeb::Keep) {
    std::erase_if(settled, [&](const Queued& queued) { return !restartable(queued); });
    return settled;
  }
  std::erase_if(settled, [](const Queued& queued) { return queued.record.trigger != Trigger::Web; });
  return settled;
}

void drop_run_guard(RunGuard guard) {
  // Only a queued run is discarded, and only while the process is not stopping; a run that is
  // running or finished keeps its row.
  if (guard.record.status == RunStatus::Queued && !guard.stop.stop_requested()) {
    ignore_error(discard_queued_run(guard.store, guard.record.collection, guard.record.id),
                 "a run that cannot be discarded stays queued until a server start settles it");
  }
  // No other run ever takes this lock's name: its file goes while the lock is still held.
  if (guard.lock) guard.lock->remove_while_held();
}

std::filesystem::path run_log_path(const std::filesystem::path& state_folder, std::string_view collection,
                                   std::int64_t id) {
  return state_folder / "runs" / folder_name(collection) / fmt::format("{}.log", id);
}

}  // namespace quarrytide
