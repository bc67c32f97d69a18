#include "state/dry_run.hpp"

#include <string>
#include <tuple>

#include "base/try.hpp"
#include "state/state_caches.hpp"
#include "state/state_dir.hpp"
#include "sys/file_lock.hpp"
#include "sys/files.hpp"

namespace quarrytide {

namespace {

template <typename Table>
std::expected<void, StoreError> copy_rows(const std::expected<Table, StoreError>& from, Table& to) {
  if (!from) return {};  // a table the file cannot give stays empty
  for (const auto& [key, value] : QT_TRY(from->rows())) QT_TRY_VOID(to.insert(key, value));
  return {};
}

// Opens the table in both transactions and copies it; the target stays open in `kept`.
template <typename Table, typename Open>
std::expected<void, StoreError> copy_table(ReadTransaction& source, WriteTransaction& target, Open open,
                                           std::vector<std::shared_ptr<void>>& kept) {
  auto opened = QT_TRY(open(static_cast<Transaction&>(target)));
  auto to = std::make_shared<Table>(std::move(opened));
  QT_TRY_VOID(copy_rows(open(static_cast<Transaction&>(source)), *to));
  kept.push_back(to);
  return {};
}

std::expected<void, StateError> create_tables(const StateStore& store) {
  return write_state(store, std::nullopt, [](WriteTransaction& transaction) -> std::expected<void, StateError> {
    QT_TRY_VOID(create_state_tables(transaction));
    return {};
  });
}

// Opens the state file as the copy's source: for reading only, unless a crash left a journal to
// roll back, which a read-only connection refuses; then in the normal mode, without creating it.
std::expected<std::shared_ptr<Database>, StateError> open_source(const std::filesystem::path& path) {
  auto opened = Database::open_read_only(path);
  if (!opened) return std::unexpected(StateError::CannotOpen{path.string(), opened.error()});
  auto readable = (*opened)->check_readable();
  if (readable || !readable.error().is_rollback_refused()) return std::move(*opened);
  opened->reset();
  auto reopened = Database::open_existing(path);
  if (!reopened) return std::unexpected(StateError::CannotOpen{path.string(), reopened.error()});
  return std::move(*reopened);
}

// Whether lock files can be created in the state folder's `locks`.
bool lock_files_usable(const std::filesystem::path& folder) {
  if (!sys::create_private_directories(folder / "locks")) return false;
  return sys::LockFile::open(folder / "locks" / writer_lock_name).has_value();
}

}  // namespace

DryRunFolder::~DryRunFolder() { sys::remove_tree_without_following(path_); }

std::filesystem::path dry_run_folder_path() {
  std::filesystem::path base;
  if (auto runtime = sys::runtime_folder()) {
    base = std::move(*runtime);
  } else {
    std::error_code code;
    base = std::filesystem::temp_directory_path(code);
    if (code) base = "/tmp";
  }
  return base / ("quarrytide-dry-run-" + std::to_string(sys::current_process_id()));
}

std::expected<void, StoreError> copy_state_tables(ReadTransaction& source, WriteTransaction& target) {
  std::vector<std::shared_ptr<void>> kept;  // every target table stays open until all are copied
  auto named = [](auto open, const char* name) { return [=](Transaction& t) { return open(t, name); }; };
  QT_TRY_VOID(copy_table<ReadableFromTable>(source, target, open_readable_from_table, kept));
  QT_TRY_VOID(copy_table<LedgerTable>(source, target, open_ledger_table, kept));
  QT_TRY_VOID(copy_table<RunsTable>(source, target, open_runs_table, kept));
  QT_TRY_VOID(copy_table<UnfinishedTable>(source, target, open_unfinished_table, kept));
  QT_TRY_VOID(copy_table<RunIdsTable>(source, target, open_run_ids_table, kept));
  QT_TRY_VOID(copy_table<PairKeyedTextTable>(source, target, named(open_pair_keyed_text_table, "inventories"), kept));
  QT_TRY_VOID(copy_table<LoginsTable>(source, target, open_logins_table, kept));
  QT_TRY_VOID(copy_table<KeyedTextTable>(source, target, named(open_keyed_text_table, "notified"), kept));
  QT_TRY_VOID(copy_table<KeyedTextTable>(source, target, named(open_keyed_text_table, "repo_ids"), kept));
  QT_TRY_VOID(copy_table<PairKeyedTextTable>(source, target, named(open_pair_keyed_text_table, "hooked_paths"), kept));
  QT_TRY_VOID(copy_table<ChangesTable>(source, target, open_changes_table, kept));
  QT_TRY_VOID(copy_table<LoginCodesTable>(source, target, open_login_codes_table, kept));
  QT_TRY_VOID(copy_table<StateNoticeTable>(source, target, open_state_notice_table, kept));
  return {};
}

std::expected<void, StateError> seed_dry_run_state(Database& memory, ReadTransaction& source,
                                                   const std::filesystem::path& state_file) {
  StateLockGuard lock;
  auto target = QT_TRY(WriteTransaction::begin(memory));
  QT_TRY_VOID(copy_state_tables(source, target));
  QT_TRY_VOID(check_table_versions(target, state_file));
  QT_TRY_VOID(target.commit());
  return {};
}

std::expected<StateStore, StateError> open_dry_run_state() {
  StateLockGuard lock;
  const auto folder = QT_TRY(state_dir());
  return open_dry_run_database(folder);
}

std::expected<StateStore, StateError> open_dry_run_database(const std::filesystem::path& folder) {
  StateLockGuard lock;
  const std::filesystem::path path = folder / state_file_name;
  std::error_code code;
  const bool present = std::filesystem::exists(std::filesystem::symlink_status(path, code)) && !code;

  StateStore store{folder, nullptr, system_clock(), std::make_shared<StateCaches>(), nullptr, true, nullptr};
  std::shared_ptr<Database> source;
  if (present) source = QT_TRY(open_source(path));
  // A dry run records nothing, so it needs no lock file it cannot create (a read-only state
  // folder): its locks then live in a folder of its own, like those of a dry run without a state file.
  if (!present || !lock_files_usable(folder)) {
    const std::filesystem::path dry_folder = dry_run_folder_path();
    if (auto made = sys::create_owned_private_folder(dry_folder); !made) {
      return std::unexpected(StateError::Io{dry_folder.string(), made.error()});
    }
    // From here on the folder goes with the store, on every path.
    store.dry_run_folder = std::make_shared<DryRunFolder>(dry_folder);
    store.folder = dry_folder;
    if (auto made = sys::create_owned_private_folder(dry_folder / "locks"); !made) {
      return std::unexpected(StateError::Io{(dry_folder / "locks").string(), made.error()});
    }
  }

  store.database = QT_TRY(Database::open_memory());
  QT_TRY_VOID(create_tables(store));
  if (!source) return store;

  auto transaction = ReadTransaction::begin(*source);
  if (!transaction) {
    // A file that is no database shows at its first read.
    if (transaction.error().is_unreadable_file()) {
      return std::unexpected(StateError::CannotOpen{path.string(), transaction.error()});
    }
    return std::unexpected(StateError(transaction.error()));
  }
  if (auto readable = source->check_readable(); !readable) {
    return std::unexpected(StateError::CannotOpen{path.string(), readable.error()});
  }
  auto seeded = seed_dry_run_state(*store.database, *transaction, path);
  std::ignore = transaction->commit();
  if (!seeded) return std::unexpected(seeded.error());
  return store;
}

}  // namespace quarrytide
