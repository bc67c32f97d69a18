// The open state store of a process and the two patterns of every state operation. A
// `StateStore` is made once per command (the server keeps its one for its whole life) and taken by
// reference by every state operation; copies share the database, clock and caches. Every
// transaction runs under the process-wide state lock, so one state operation of a process runs at
// a time; a write that changes something users see bumps one change counter in the same
// transaction, which is how the server learns of changes made by other threads and processes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/try.hpp"
#include "state/database.hpp"
#include "state/state_error.hpp"
#include "state/state_lock.hpp"
#include "state/tables.hpp"

namespace quarrytide {

struct StateCaches;  // state_caches.hpp
class DryRunFolder;
struct WriterQueue;  // state_store.cpp
struct StateFile;    // state_store.cpp

// The state file's name in the state folder; the set-aside copy appends ".unreadable".
inline constexpr const char* state_file_name = "state";
// The writer lock's file name in the state folder's `locks`.
inline constexpr const char* writer_lock_name = "state.writers";

struct StateStore {
  std::filesystem::path folder;  // the state folder; `locks` and `runs` lie under it
  std::shared_ptr<Database> database;
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<StateCaches> caches;
  std::shared_ptr<DryRunFolder> dry_run_folder;  // only in a dry-run store
  bool dry_run = false;
  // The writer lock of the state file ("locks/state.writers"); none for a store of this process
  // alone (a dry run's copy, a test's memory store).
  std::shared_ptr<WriterQueue> writers;
  // The state file and the lock of its holders, with which a damaged file is set aside while the
  // store is open; none for a store of this process alone.
  std::shared_ptr<StateFile> file;
};

// The store's words when the error is its answer for a damaged file (or one that is not a
// database); nothing for any other error.
std::optional<std::string> state_damage(const StoreError& error);
std::optional<std::string> state_damage(const StateError& error);

// Sets a damaged state file aside and goes on with a new one that holds what can still be read
// of it, as the open does, and says so once: true when the store now uses the new file. While
// another process has the file open it cannot be replaced: that is said once, and the store
// tries again at its next operation until the file is free. Nothing is done inside a transaction.
bool mend_state_file(const StateStore& store, const std::string& damage);

// Room on the state file's disk set aside at a run's start ("state.reserve" in the state folder)
// and given back for the run's last save when the disk has filled meanwhile, so that the run is
// closed with what it did rather than left running. Nothing for a store of this process alone;
// a disk too full to set the room aside leaves none.
inline constexpr std::uintmax_t state_reserve_bytes = 2 * 1024 * 1024;
void set_aside_room(const StateStore& store);
// Whether there was room to give back.
bool give_back_room(const StateStore& store);
// Whether the error is a full disk's (or a file grown to the size limit the process has).
bool is_full_disk(const StateError& error);

namespace detail {

// A mend after `error` when it is a damaged file's: whether the failed operation may run again.
template <typename Error>
bool mended_after(const StateStore& store, const Error& error) {
  if constexpr (requires { state_damage(error); }) {
    const auto damage = store.file ? state_damage(error) : std::nullopt;
    return damage && mend_state_file(store, *damage);
  } else {
    return false;
  }
}

// Mends a file found damaged earlier whose other holders have let it go meanwhile.
void mend_pending(const StateStore& store);

}  // namespace detail

// A writer's turn on the state file: the writer lock, taken before the write transaction begins
// and released after it ended. Writers of all processes queue on it in the kernel, in place of
// the store's own wait for a busy file, which polls and can pass over a writer again and again.
// Turns nest on one thread; the state lock must be held while a turn is taken and released.
class WriterTurn {
 public:
  explicit WriterTurn(std::shared_ptr<WriterQueue> queue) : queue_(std::move(queue)) {}
  WriterTurn(WriterTurn&& other) noexcept : queue_(std::move(other.queue_)) {}
  WriterTurn& operator=(WriterTurn&&) = delete;
  ~WriterTurn();

 private:
  std::shared_ptr<WriterQueue> queue_;
};

// Waits for the turn for at most the store's busy time-out: SQLite's busy code when it did not
// come, as a busy file gives it; its I/O code when the lock file failed.
[[nodiscard]] std::expected<WriterTurn, StoreError> wait_for_writer_turn(const StateStore& store);

// The version marks this program reads and writes, in the order they are compared.
struct VersionMark {
  const char* name;
  std::uint64_t highest_read;
  std::uint64_t written;
};
inline constexpr VersionMark version_marks[] = {{"ledger", 0, 0}, {"runs", 2, 2}, {"logs", 0, 0}};

// When the open looks through the whole file for damage: after an unclean end (a run left
// unfinished by a process that ended), or always (the server's start).
enum class StateCheck : std::uint8_t { AfterUncleanEnd, Always };

// `state_dir`, then `open_state_database` on it.
[[nodiscard]] std::expected<StateStore, StateError> open_state_store(StateCheck check = StateCheck::AfterUncleanEnd);

// Opens (or creates) the state file in `folder`, creating the folder and its `locks` 0700 and the
// file 0600. A file that is not a database is set aside as "state.unreadable" (with its log)
// and a new one started, but only while no other process has it open. A file that the check
// finds damaged is set aside the same way; the runs, run ids and ledger that can still be read
// are carried into the new file, and one log event names the file kept aside.
[[nodiscard]] std::expected<StateStore, StateError> open_state_database(
    std::filesystem::path folder, StateCheck check = StateCheck::AfterUncleanEnd);

// `create_state_tables`, then the version marks: `Newer` when a stored mark is above what this
// program reads; a missing or lower mark is raised.
[[nodiscard]] std::expected<void, StateError> check_table_versions(WriteTransaction& transaction,
                                                                   const std::filesystem::path& path);

// The key of a change counter: a collection, or the whole store.
struct ChangeScope {
  std::optional<std::string> collection;

  static ChangeScope whole_store() { return {}; }
  static ChangeScope of_collection(std::string name) { return {std::move(name)}; }
  friend auto operator<=>(const ChangeScope&, const ChangeScope&) = default;
  friend bool operator==(const ChangeScope&, const ChangeScope&) = default;
};

// Raises the scope's counter by one (wrapping), 1 for a scope without a row.
[[nodiscard]] std::expected<void, StoreError> bump_change_counter(WriteTransaction& transaction,
                                                                  const ChangeScope& scope);

// Runs `body` on a write transaction under the state lock, bumps `scope` when given and commits.
// A failure anywhere abandons the transaction: neither the body's rows nor the bump remain.
// A damaged file met on the way is set aside (`mend_state_file`) and the body runs once more on
// the new file.
template <typename Body>
auto write_state(const StateStore& store, const std::optional<ChangeScope>& scope, Body&& body)
    -> decltype(body(std::declval<WriteTransaction&>())) {
  StateLockGuard lock;
  detail::mend_pending(store);
  const auto attempt = [&]() -> decltype(body(std::declval<WriteTransaction&>())) {
    const WriterTurn turn = QT_TRY(wait_for_writer_turn(store));
    auto transaction = QT_TRY(WriteTransaction::begin(*store.database));
    auto value = body(transaction);
    if (!value) return value;
    if (scope) QT_TRY_VOID(bump_change_counter(transaction, *scope));
    QT_TRY_VOID(transaction.commit());
    return value;
  };
  auto value = attempt();
  if (!value && detail::mended_after(store, value.error())) return attempt();
  return value;
}

// Runs `body` on a read transaction (a consistent snapshot) under the state lock; a damaged file
// is met as `write_state` meets it.
template <typename Body>
auto read_state(const StateStore& store, Body&& body) -> decltype(body(std::declval<ReadTransaction&>())) {
  StateLockGuard lock;
  detail::mend_pending(store);
  const auto attempt = [&]() -> decltype(body(std::declval<ReadTransaction&>())) {
    auto transaction = QT_TRY(ReadTransaction::begin(*store.database));
    return body(transaction);
  };
  auto value = attempt();
  if (!value && detail::mended_after(store, value.error())) return attempt();
  return value;
}

struct ChangeCounters {
  std::map<ChangeScope, std::uint64_t> counters;
  std::set<RunKey> unfinished;  // the runs queued or running, in any process
  friend bool operator==(const ChangeCounters&, const ChangeCounters&) = default;
};

// Every counter and every unfinished run; both empty when the store cannot be read.
ChangeCounters read_change_counters(const StateStore& store);

}  // namespace quarrytide
