#include "state/state_store.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state/state_caches.hpp"
#include "state/state_dir.hpp"
#include "state/state_log.hpp"

namespace quarrytide {

namespace {

// FIXME: the folder, file and lock calls below move to the platform layer once it has them.

constexpr const char* state_lock_name = "state.lock";

// Creates every missing folder of the path, each 0700.
std::expected<void, StateError> create_private_folders(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(StateError::Io{partial.string(), errno});
    }
  }
  return {};
}

// Creates the file 0600 when it does not exist; an existing file is left as it is.
std::expected<void, StoreError> create_private_file(const std::filesystem::path& path) {
  int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) return std::unexpected(StoreError{SQLITE_CANTOPEN, std::strerror(errno)});
  ::close(descriptor);
  return {};
}

// The lock that every process holds shared while it has the state file open, and that a start
// afresh holds exclusively, so the file is never replaced under another process. Held with
// flock on its own open file description.
class StateFileLock {
 public:
  static std::expected<std::shared_ptr<StateFileLock>, StateError> acquire_shared(const std::filesystem::path& path) {
    int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) return std::unexpected(StateError::Io{path.string(), errno});
    auto lock = std::shared_ptr<StateFileLock>(new StateFileLock(descriptor, path));
    QT_TRY_VOID(lock->take(LOCK_SH));
    return lock;
  }

  ~StateFileLock() { ::close(descriptor_); }

  // Whether no other holder had it. A failed attempt leaves the lock shared again.
  std::expected<bool, StateError> try_exclusive() {
    if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return std::unexpected(StateError::Io{path_.string(), errno});
    // A conversion that fails drops the lock it converted: take the shared lock again.
    QT_TRY_VOID(take(LOCK_SH));
    return false;
  }

  std::expected<void, StateError> to_shared() { return take(LOCK_SH); }

 private:
  StateFileLock(int descriptor, std::filesystem::path path) : descriptor_(descriptor), path_(std::move(path)) {}

  std::expected<void, StateError> take(int operation) {
    while (::flock(descriptor_, operation) != 0) {
      if (errno != EINTR) return std::unexpected(StateError::Io{path_.string(), errno});
    }
    return {};
  }

  int descriptor_;
  std::filesystem::path path_;
};

std::expected<std::shared_ptr<Database>, StoreError> open_readable(const std::filesystem::path& path) {
  QT_TRY_VOID(create_private_file(path));
  auto database = QT_TRY(Database::open_file(path));
  QT_TRY_VOID(database->check_readable());
  return database;
}

// Sets the file (and its journal, which belongs to it) aside and moves the name to a new file.
std::expected<void, StateError> set_aside(const std::filesystem::path& path) {
  const std::string aside = path.string() + ".unreadable";
  if (::rename(path.c_str(), aside.c_str()) != 0) return std::unexpected(StateError::Io{path.string(), errno});
  const std::string journal = path.string() + "-journal";
  const std::string aside_journal = aside + "-journal";
  if (::rename(journal.c_str(), aside_journal.c_str()) != 0) {
    if (errno != ENOENT) return std::unexpected(StateError::Io{journal, errno});
    // A journal left by an earlier copy would otherwise be taken as this copy's.
    if (::unlink(aside_journal.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(StateError::Io{aside_journal, errno});
    }
  }
  return {};
}

// Starts with an empty file in place of an unreadable one, holding the lock exclusively so that
// no other process has the old file open meanwhile.
std::expected<std::shared_ptr<Database>, StateError> start_afresh(const std::filesystem::path& path,
                                                                  StateFileLock& lock, StoreError first) {
  const StateError cannot_open = StateError::CannotOpen{path.string(), first};
  if (!QT_TRY(lock.try_exclusive())) return std::unexpected(cannot_open);
  // Another process may have started afresh between our first look and the exclusive lock.
  auto again = open_readable(path);
  if (again || !again.error().is_unreadable_file()) {
    QT_TRY_VOID(lock.to_shared());
    if (!again) return std::unexpected(StateError::CannotOpen{path.string(), again.error()});
    return again;
  }
  auto database = [&]() -> std::expected<std::shared_ptr<Database>, StateError> {
    emit_state_log_event(
        {StateLogLevel::Warning, "state-afresh", {{"path", path.string()}, {"error", again.error().message}}});
    QT_TRY_VOID(set_aside(path));
    auto fresh = open_readable(path);
    if (!fresh) return std::unexpected(StateError::CannotOpen{path.string(), fresh.error()});
    return fresh;
  }();
  QT_TRY_VOID(lock.to_shared());
  return database;
}

}  // namespace

std::expected<StateStore, StateError> open_state_store() {
  auto folder = QT_TRY(state_dir());
  return open_state_database(std::move(folder));
}

std::expected<StateStore, StateError> open_state_database(std::filesystem::path folder) {
  StateLockGuard state_lock;
  QT_TRY_VOID(create_private_folders(folder / "locks"));
  const std::filesystem::path path = folder / state_file_name;
  auto file_lock = QT_TRY(StateFileLock::acquire_shared(folder / "locks" / state_lock_name));

  auto opened = open_readable(path);
  std::shared_ptr<Database> database;
  if (opened) {
    database = std::move(*opened);
  } else if (opened.error().is_unreadable_file()) {
    database = QT_TRY(start_afresh(path, *file_lock, opened.error()));
  } else {
    return std::unexpected(StateError::CannotOpen{path.string(), opened.error()});
  }
  database->keep_alive(file_lock);

  StateStore store{std::move(folder), std::move(database), system_clock(), std::make_shared<StateCaches>(), nullptr,
                   false};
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

ChangeCounters read_change_counters(Database& database) {
  StateLockGuard lock;
  auto read = [&]() -> std::expected<ChangeCounters, StoreError> {
    auto transaction = QT_TRY(ReadTransaction::begin(database));
    auto changes = QT_TRY(open_changes_table(transaction));
    auto unfinished = QT_TRY(open_unfinished_table(transaction));
    ChangeCounters counters;
    for (auto& [scope, counter] : QT_TRY(changes.rows())) counters.counters.emplace(ChangeScope{scope}, counter);
    for (auto& [key, nothing] : QT_TRY(unfinished.rows())) counters.unfinished.insert(key);
    return counters;
  };
  auto counters = read();
  return counters ? std::move(*counters) : ChangeCounters{};
}

}  // namespace quarrytide
