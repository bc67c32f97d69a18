#include "state/state_store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "base/try.hpp"
#include "state/lock_files.hpp"
#include "state/page_scan.hpp"
#include "state/run_store.hpp"
#include "state/state_caches.hpp"
#include "state/state_dir.hpp"
#include "state/state_log.hpp"
#include "state/state_notice.hpp"
#include "sys/file_lock.hpp"
#include "sys/files.hpp"

namespace quarrytide {

namespace {

constexpr const char* state_lock_name = "state.lock";

StateError io_error(const std::filesystem::path& path, std::error_code code) {
  return StateError::Io{path.string(), code};
}

// The files beside the state file that hold pages of it: the write-ahead log and its index, and
// the journal of an older program's file.
constexpr const char* companion_suffixes[] = {"-wal", "-shm", "-journal"};

// Keeps the state file and its companions to their owner: the file is created 0600 when missing
// (the store would create it with the umask's mode, and gives a new companion the file's mode),
// and any of them is narrowed when an older version or a hand left it wider. A link at any of
// their paths is refused.
std::expected<void, StoreError> keep_state_file_private(const std::filesystem::path& path) {
  auto kept = sys::keep_file_private(path, sys::WhenMissing::Create);
  for (const char* suffix : companion_suffixes) {
    if (kept) kept = sys::keep_file_private(path.string() + suffix, sys::WhenMissing::Skip);
  }
  if (!kept) return std::unexpected(StoreError{SQLITE_CANTOPEN, kept.error().message()});
  return {};
}

// The lock that every holder of the state file holds shared for as long as it has the file open,
// and that a start afresh holds exclusively, so the file is never replaced under another holder.
class StateFileLock {
 public:
  static std::expected<std::shared_ptr<StateFileLock>, StateError> acquire_shared(const std::filesystem::path& path) {
    auto file = sys::LockFile::open(path);
    if (!file) return std::unexpected(io_error(path, file.error()));
    auto lock = std::make_shared<StateFileLock>(std::move(*file));
    QT_TRY_VOID(lock->to_shared());
    return lock;
  }

  explicit StateFileLock(sys::LockFile file) : file_(std::move(file)) {}

  // Whether no other holder had it. A failed attempt leaves the lock shared again.
  std::expected<bool, StateError> try_exclusive() {
    auto attempt = file_.try_lock(sys::LockMode::Exclusive);
    if (!attempt) return std::unexpected(io_error(file_.path(), attempt.error()));
    if (*attempt == sys::LockAttempt::Taken) return true;
    // A conversion that fails has dropped the lock it converted: take the shared lock again.
    QT_TRY_VOID(to_shared());
    return false;
  }

  std::expected<void, StateError> to_shared() {
    auto locked = file_.lock(sys::LockMode::Shared);
    if (!locked) return std::unexpected(io_error(file_.path(), locked.error()));
    return {};
  }

 private:
  sys::LockFile file_;
};

std::expected<std::shared_ptr<Database>, StoreError> open_readable(const std::filesystem::path& path) {
  QT_TRY_VOID(keep_state_file_private(path));
  auto database = QT_TRY(Database::open_file(path));
  QT_TRY_VOID(database->check_readable());
  QT_TRY_VOID(database->use_write_ahead_log());
  return database;
}

// Where a file is set aside: beside it, under its name with ".unreadable" appended.
std::filesystem::path aside_path(const std::filesystem::path& path) { return path.string() + ".unreadable"; }

// Sets the file (with its log and journal, which belong to it) aside and frees the name for a
// new file. The log's index is only rebuilt from the log: it is removed.
std::expected<void, StateError> set_aside(const std::filesystem::path& path) {
  const std::filesystem::path aside = aside_path(path);
  std::error_code code;
  std::filesystem::rename(path, aside, code);
  if (code) return std::unexpected(io_error(path, code));
  for (const char* suffix : {"-wal", "-journal"}) {
    const std::filesystem::path companion = path.string() + suffix;
    const std::filesystem::path aside_companion = aside.string() + suffix;
    if (std::filesystem::exists(std::filesystem::symlink_status(companion, code))) {
      std::filesystem::rename(companion, aside_companion, code);
      if (code) return std::unexpected(io_error(companion, code));
    } else {
      // A companion left beside an earlier copy would otherwise be taken as this copy's.
      std::filesystem::remove(aside_companion, code);
      if (code) return std::unexpected(io_error(aside_companion, code));
    }
  }
  for (const std::filesystem::path& index : {std::filesystem::path(path.string() + "-shm"),
                                             std::filesystem::path(aside.string() + "-shm")}) {
    std::filesystem::remove(index, code);
    if (code) return std::unexpected(io_error(index, code));
  }
  return {};
}

// Whether a process ended and left a run of this file unfinished: a run whose lock is free.
bool run_left_behind(Database& database, const std::filesystem::path& folder) {
  auto keys = [&]() -> std::expected<std::vector<RunKey>, StoreError> {
    auto transaction = QT_TRY(ReadTransaction::begin(database));
    auto table = QT_TRY(open_unfinished_table(transaction));
    std::vector<RunKey> keys;
    for (auto& [key, nothing] : QT_TRY(table.rows())) keys.push_back(key);
    return keys;
  }();
  if (!keys) return keys.error().is_unreadable_file();
  return std::ranges::any_of(*keys, [&](const RunKey& key) {
    return !is_lock_held(folder, run_lock_resource(key.first, key.second));
  });
}

// The rows of a damaged table that can still be read, from its start and from its end.
template <typename T>
std::map<typename T::Key, typename T::Value> readable_rows(const std::expected<T, StoreError>& table) {
  std::map<typename T::Key, typename T::Value> rows;
  if (!table) return rows;
  for (const Direction direction : {Direction::Forward, Direction::Backward}) {
    for (auto& [key, value] : table->readable_rows(direction)) rows.emplace(std::move(key), std::move(value));
  }
  return rows;
}

// What a damaged state file still gives: its runs, ledger and run ids.
struct Salvage {
  std::map<RunKey, std::string> runs;
  std::map<RunKey, Empty> unfinished;
  std::map<std::string, std::int64_t> run_ids;
  std::optional<std::string> ledger;
};

// Adds the rows that a scan of the file's pages finds in the table's layout (key text and
// integer, then the value's columns) and the walks from the root did not reach: the rows below a
// damaged inner page. The pages of the other tables are left out of the scan.
template <typename Value, typename ValueOf>
void add_scanned_rows(Database& database, const std::filesystem::path& file, const char* table,
                      std::map<RunKey, Value>& rows, ValueOf value_of) {
  for (const Record& record : scan_key_ordered_pages(file, database.pages_outside(table))) {
    const auto* collection = record.size() == 3 ? std::get_if<std::string>(&record[0]) : nullptr;
    const auto* id = record.size() == 3 ? std::get_if<std::int64_t>(&record[1]) : nullptr;
    if (!collection || !id) continue;
    if (auto value = value_of(record[2])) rows.emplace(RunKey{*collection, *id}, std::move(*value));
  }
}

Salvage salvage(const std::filesystem::path& damaged) {
  Salvage kept;
  // The log's pages belong in the file before its pages are scanned.
  if (auto writable = Database::open_existing(damaged)) ignore_error((*writable)->checkpoint(), "a damaged file's log");
  auto database = Database::open_read_only(damaged);
  if (!database) return kept;
  {
    auto transaction = ReadTransaction::begin(**database);
    if (!transaction) return kept;
    kept.runs = readable_rows(open_runs_table(*transaction));
    kept.unfinished = readable_rows(open_unfinished_table(*transaction));
    kept.run_ids = readable_rows(open_run_ids_table(*transaction));
    if (auto ledger = open_ledger_table(*transaction)) {
      if (auto document = ledger->get(Empty{}); document && *document) kept.ledger = std::move(**document);
    }
  }
  add_scanned_rows(**database, damaged, "runs", kept.runs, [](const RecordValue& value) -> std::optional<std::string> {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::nullopt;
  });
  add_scanned_rows(**database, damaged, "unfinished", kept.unfinished,
                   [](const RecordValue& value) -> std::optional<Empty> {
                     if (value == RecordValue(std::int64_t{0})) return Empty{};
                     return std::nullopt;
                   });
  return kept;
}

// Writes what was salvaged into the new file, with the notice that names the file set aside. A
// run's next id stays above every run carried.
std::expected<void, StoreError> carry_over(Database& fresh, const Salvage& kept, const std::filesystem::path& aside) {
  auto transaction = QT_TRY(WriteTransaction::begin(fresh));
  QT_TRY_VOID(create_state_tables(transaction));
  QT_TRY_VOID(store_state_notice(transaction, StateNotice{aside.string(), kept.runs.size(), kept.ledger.has_value()}));
  {
    auto runs = QT_TRY(open_runs_table(transaction));
    for (const auto& [key, record] : kept.runs) QT_TRY_VOID(runs.insert(key, record));
  }
  {
    auto unfinished = QT_TRY(open_unfinished_table(transaction));
    for (const auto& [key, nothing] : kept.unfinished) {
      if (kept.runs.contains(key)) QT_TRY_VOID(unfinished.insert(key, nothing));
    }
  }
  {
    std::map<std::string, std::int64_t> next = kept.run_ids;
    for (const auto& [key, record] : kept.runs) next[key.first] = std::max(next[key.first], key.second + 1);
    auto run_ids = QT_TRY(open_run_ids_table(transaction));
    for (const auto& [collection, id] : next) QT_TRY_VOID(run_ids.insert(collection, id));
  }
  if (kept.ledger) {
    auto ledger = QT_TRY(open_ledger_table(transaction));
    QT_TRY_VOID(ledger.insert(Empty{}, *kept.ledger));
  }
  return transaction.commit();
}

// Starts with an empty file in place of an unreadable one, holding the lock exclusively so that
// no other holder has the old file open meanwhile.
std::expected<std::shared_ptr<Database>, StateError> start_afresh(const std::filesystem::path& path,
                                                                  StateFileLock& lock, StoreError first) {
  if (!QT_TRY(lock.try_exclusive())) return std::unexpected(StateError::CannotOpen{path.string(), first});
  // Another process may have started afresh between our first look and the exclusive lock.
  auto again = open_readable(path);
  if (again || !again.error().is_unreadable_file()) {
    QT_TRY_VOID(lock.to_shared());
    if (!again) return std::unexpected(StateError::CannotOpen{path.string(), again.error()});
    return again;
  }
  auto database = [&]() -> std::expected<std::shared_ptr<Database>, StateError> {
    emit_state_log_event(log_event::StateAfresh{path.string(), again.error().message});
    QT_TRY_VOID(set_aside(path));
    auto fresh = open_readable(path);
    if (!fresh) return std::unexpected(StateError::CannotOpen{path.string(), fresh.error()});
    // Nothing of the file could be read: the notice names it with nothing carried.
    auto noted = carry_over(**fresh, Salvage{}, aside_path(path));
    if (!noted) return std::unexpected(StateError::CannotOpen{path.string(), noted.error()});
    return fresh;
  }();
  QT_TRY_VOID(lock.to_shared());
  return database;
}

// The damage in one line: SQLite's check text may hold line feeds.
std::string one_line(std::string_view text) {
  std::string line;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Sets a damaged file aside and goes on in `database` with a new file that holds what can still
// be read of it, holding the lock exclusively so that no other holder has the old file open
// meanwhile: false while another holder has it open (the damaged file stays in use).
std::expected<bool, StateError> start_from_damaged(const std::filesystem::path& path, StateFileLock& lock,
                                                   Database& database, const std::string& damage) {
  if (!QT_TRY(lock.try_exclusive())) {
    // A failed attempt let go of the lock for a moment, in which another holder may have set the
    // file aside itself: then its new file is the one to go on with, never the old one.
    if (!database.file_moved()) return false;
    auto current = open_readable(path);
    if (!current) return std::unexpected(StateError::CannotOpen{path.string(), current.error()});
    database.take_connection(**current);
    return true;
  }
  database.close();
  auto fresh = [&]() -> std::expected<std::shared_ptr<Database>, StateError> {
    QT_TRY_VOID(set_aside(path));
    const std::filesystem::path aside = aside_path(path);
    const Salvage kept = salvage(aside);
    auto fresh = open_readable(path);
    if (!fresh) return std::unexpected(StateError::CannotOpen{path.string(), fresh.error()});
    auto carried = carry_over(**fresh, kept, aside);
    if (!carried) return std::unexpected(StateError::CannotOpen{path.string(), carried.error()});
    emit_state_log_event(log_event::StateDamaged{path.string(), aside.string(), one_line(damage), kept.runs.size(),
                                                 kept.ledger.has_value()});
    return fresh;
  }();
  if (fresh) {
    database.take_connection(**fresh);
  } else if (auto again = open_readable(path)) {
    // Whatever stands at the path now (the damaged file when it could not be moved) goes on.
    database.take_connection(**again);
  }
  QT_TRY_VOID(lock.to_shared());
  if (!fresh) return std::unexpected(std::move(fresh).error());
  return true;
}

}  // namespace

struct WriterQueue {
  sys::LockFile file;
  std::uint64_t depth = 0;  // turns held by the thread that holds the state lock
};

// Read and written under the state lock only.
struct StateFile {
  std::filesystem::path path;
  std::shared_ptr<StateFileLock> lock;
  // The damage found while another process had the file open: mended at the next operation
  // that finds the file free.
  std::optional<std::string> pending;
  bool said_in_use = false;
};

WriterTurn::~WriterTurn() {
  if (queue_ && --queue_->depth == 0) queue_->file.unlock();
}

namespace {

std::expected<WriterTurn, StoreError> wait_for_turn(const std::shared_ptr<WriterQueue>& writers) {
  if (!writers) return WriterTurn(nullptr);
  WriterQueue& queue = *writers;
  if (queue.depth == 0) {
    auto attempt = queue.file.lock_within(sys::LockMode::Exclusive, store_busy_timeout);
    if (!attempt) {
      const std::string message = queue.file.path().string() + ": " + attempt.error().message();
      return std::unexpected(StoreError{SQLITE_IOERR_LOCK, message});
    }
    if (*attempt == sys::LockAttempt::Busy) return std::unexpected(StoreError{SQLITE_BUSY, sqlite3_errstr(SQLITE_BUSY)});
  }
  ++queue.depth;
  return WriterTurn(writers);
}

// Whether the file still awaits its first set-up: missing, empty, or not yet in write-ahead-log
// mode (the header's read and write versions, bytes 18 and 19, are 2 in that mode).
bool awaits_first_set_up(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  char header[20] = {};
  if (!file.read(header, sizeof header)) return true;
  return header[18] != 2 || header[19] != 2;
}

}  // namespace

namespace {

// Keeps the damage for the next operation, and says once that another holder keeps the file.
void note_in_use(StateFile& file, const std::string& damage) {
  file.pending = damage;
  if (file.said_in_use) return;
  file.said_in_use = true;
  emit_state_log_event(log_event::StateDamagedInUse{file.path.string(), one_line(damage)});
}

}  // namespace

std::expected<WriterTurn, StoreError> wait_for_writer_turn(const StateStore& store) {
  return wait_for_turn(store.writers);
}

std::expected<StateStore, StateError> open_state_store(StateCheck check) {
  auto folder = QT_TRY(state_dir());
  return open_state_database(std::move(folder), check);
}

std::expected<StateStore, StateError> open_state_database(std::filesystem::path folder, StateCheck check) {
  StateLockGuard state_lock;
  if (auto created = sys::create_private_directories(folder / "locks"); !created) {
    return std::unexpected(io_error(folder / "locks", created.error()));
  }
  if (auto kept = sys::keep_folder_private(folder); !kept) return std::unexpected(io_error(folder, kept.error()));
  const std::filesystem::path path = folder / state_file_name;
  auto file_lock = QT_TRY(StateFileLock::acquire_shared(folder / "locks" / state_lock_name));

  auto writer_lock = sys::LockFile::open(folder / "locks" / writer_lock_name);
  if (!writer_lock) return std::unexpected(io_error(folder / "locks" / writer_lock_name, writer_lock.error()));
  auto writers = std::make_shared<WriterQueue>(WriterQueue{std::move(*writer_lock), 0});

  // The first opens of a new file make it and switch it to the write-ahead log. Two processes
  // doing so at once meet inside the switch, where the store does not wait for the other and one
  // fails as busy: a file not set up yet is set up in a writer's turn, which the second waits for
  // and after which it finds the file ready.
  auto opened = [&]() -> std::expected<std::shared_ptr<Database>, StoreError> {
    std::optional<WriterTurn> turn;
    if (awaits_first_set_up(path)) turn.emplace(QT_TRY(wait_for_turn(writers)));
    return open_readable(path);
  }();
  std::shared_ptr<Database> database;
  std::optional<std::string> damage;
  if (opened) {
    database = std::move(*opened);
    if (check == StateCheck::Always || run_left_behind(*database, folder)) {
      // A check that cannot run leaves the file as it is: its reads and writes report their errors.
      if (auto found = database->quick_check(); found && *found) damage = std::move(**found);
    }
  } else if (opened.error().is_unreadable_file()) {
    database = QT_TRY(start_afresh(path, *file_lock, opened.error()));
  } else {
    return std::unexpected(StateError::CannotOpen{path.string(), opened.error()});
  }
  database->keep_alive(file_lock);

  auto file = std::make_shared<StateFile>(StateFile{path, file_lock, std::nullopt, false});
  StateStore store{std::move(folder), std::move(database), system_clock(), std::make_shared<StateCaches>(), nullptr,
                   false, std::move(writers), file};
  if (damage && !QT_TRY(start_from_damaged(path, *file_lock, *store.database, *damage))) note_in_use(*file, *damage);
  QT_TRY_VOID(write_state(store, std::nullopt, [&](WriteTransaction& transaction) {
    return check_table_versions(transaction, path);
  }));
  return store;
}

std::expected<void, StateError> check_table_versions(WriteTransaction& transaction,
                                                     const std::filesystem::path& path) {
  QT_TRY_VOID(create_state_tables(transaction));
  auto table = QT_TRY(open_readable_from_table(transaction));
  for (const auto& mark : version_marks) {
    auto stored = QT_TRY(table.get(mark.name));
    if (stored && *stored > mark.highest_read) return std::unexpected(StateError::Newer{path.string()});
    if (!stored || *stored < mark.written) QT_TRY_VOID(table.insert(mark.name, mark.written));
  }
  return {};
}

std::expected<void, StoreError> bump_change_counter(WriteTransaction& transaction, const ChangeScope& scope) {
  auto table = QT_TRY(open_changes_table(transaction));
  auto counter = QT_TRY(table.get(scope.collection));
  // Unsigned: the counter wraps from its largest value to 0.
  return table.insert(scope.collection, counter ? *counter + 1 : 1);
}

ChangeCounters read_change_counters(const StateStore& store) {
  auto counters = read_state(store, [](ReadTransaction& transaction) -> std::expected<ChangeCounters, StoreError> {
    auto changes = QT_TRY(open_changes_table(transaction));
    auto unfinished = QT_TRY(open_unfinished_table(transaction));
    ChangeCounters counters;
    for (auto& [scope, counter] : QT_TRY(changes.rows())) counters.counters.emplace(ChangeScope{scope}, counter);
    for (auto& [key, nothing] : QT_TRY(unfinished.rows())) counters.unfinished.insert(key);
    return counters;
  });
  return counters ? std::move(*counters) : ChangeCounters{};
}

std::optional<std::string> state_damage(const StoreError& error) {
  if (!error.is_unreadable_file()) return std::nullopt;
  return error.message;
}

std::optional<std::string> state_damage(const StateError& error) {
  if (const auto* store = error.get<StateError::Store>()) return state_damage(store->error);
  if (const auto* open = error.get<StateError::CannotOpen>()) return state_damage(open->source);
  return std::nullopt;
}

bool mend_state_file(const StateStore& store, const std::string& damage) {
  if (!store.file || !store.database || store.database->in_transaction()) return false;
  StateLockGuard lock;
  StateFile& file = *store.file;
  auto mended = start_from_damaged(file.path, *file.lock, *store.database, damage);
  if (!mended) {
    emit_state_log_event(log_event::StateNotKept{to_long_text(mended.error())});
    file.pending.reset();
    return false;
  }
  if (*mended) {
    file.pending.reset();
    return true;
  }
  note_in_use(file, damage);
  return false;
}

namespace {

std::filesystem::path reserve_path(const StateStore& store) { return store.folder / "state.reserve"; }

}  // namespace

void set_aside_room(const StateStore& store) {
  if (!store.file) return;
  // Without the room the run goes on as before: only a full disk at its last save would then fail it.
  ignore_error(sys::reserve_file_blocks(reserve_path(store), state_reserve_bytes), "the state's reserved room");
}

bool give_back_room(const StateStore& store) {
  if (!store.file) return false;
  std::error_code code;
  return std::filesystem::remove(reserve_path(store), code);
}

bool is_full_disk(const StateError& error) {
  if (const auto* store = error.get<StateError::Store>()) return (store->error.code & 0xff) == SQLITE_FULL;
  if (const auto* io = error.get<StateError::Io>()) {
    return io->code == std::errc::no_space_on_device || io->code == std::errc::file_too_large;
  }
  return false;
}

namespace detail {

void mend_pending(const StateStore& store) {
  if (!store.file || !store.file->pending) return;
  const std::string damage = *store.file->pending;
  static_cast<void>(mend_state_file(store, damage));
}

}  // namespace detail

}  // namespace quarrytide
