/*
 * Wraps one SQLite connection for the store: the opening functions give a `Database` whose `Impl`
 * owns the connection and a cache of prepared statements keyed by their SQL text. `Impl::prepare`
 * lends a cached statement only while no other `Statement` holds it, and the `Statement`
 * destructor resets it and gives it back. Transactions run BEGIN and COMMIT as SQL and roll back
 * from their destructor while still active. `TableHandle::open` checks a table against, or adds it
 * to, the catalogue table `store_tables`, and keeps the table's name in the transaction's open set
 * until the handle is destroyed.
 */
#include "state/database.hpp"

#include <atomic>
#include <map>

#include <sqlite3.h>

#include "base/percent_encoding.hpp"
#include "base/try.hpp"
#include "sys/files.hpp"

namespace quarrytide {

namespace {

// The CREATE and SELECT statements below spell the same table name literally, so the two must be
// changed together.
constexpr const char* catalogue_table = "store_tables";

// Reads the connection's latest extended code and message, so callers take it before
// `sqlite3_finalize` or any further call on the connection.
StoreError error_of(sqlite3* connection) {
  return StoreError{sqlite3_extended_errcode(connection), sqlite3_errmsg(connection)};
}

// No callback is given, so any rows that `sql` yields are dropped.
std::expected<void, StoreError> execute(sqlite3* connection, const char* sql) {
  if (sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(error_of(connection));
  }
  return {};
}

// Doubles each double quote inside the name, so a"b becomes "a""b" and cannot end the identifier
// early.
std::string quoted_identifier(std::string_view name) {
  std::string text = "\"";
  for (char c : name) {
    if (c == '"') text += '"';
    text += c;
  }
  return text + "\"";
}

}  // namespace

struct Database::Impl {
  sqlite3* connection = nullptr;
  // `std::less<>` lets `find` take the `string_view` SQL without building a string.
  std::map<std::string, sqlite3_stmt*, std::less<>> statements;
  // The cached statements lent out right now; `prepare` never lends one of these a second time.
  std::set<sqlite3_stmt*> in_use;
  // Values held for as long as this `Impl` lives.
  std::vector<std::shared_ptr<void>> kept;
  // Counts committed write transactions; it is only counted and read, so relaxed order is enough.
  std::atomic<std::uint64_t> commits{0};

  // Cached statements are finalized before the connection is closed.
  ~Impl() {
    for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
    sqlite3_close_v2(connection);
  }

  // Three cases: a cached, free statement is lent as is; SQL not seen before is prepared with
  // SQLITE_PREPARE_PERSISTENT, cached and lent; SQL whose cached statement is already lent, as
  // with two nested reads of the same SELECT, gets a fresh statement that is never cached.
  std::expected<detail::Statement, StoreError> prepare(std::string_view sql) {
    auto found = statements.find(sql);
    if (found != statements.end() && !in_use.contains(found->second)) {
      in_use.insert(found->second);
      return detail::Statement(found->second, this, false);
    }
    sqlite3_stmt* statement = nullptr;
    const bool cache = found == statements.end();
    if (sqlite3_prepare_v3(connection, sql.data(), static_cast<int>(sql.size()),
                           cache ? SQLITE_PREPARE_PERSISTENT : 0, &statement, nullptr) != SQLITE_OK) {
      return std::unexpected(error_of(connection));
    }
    // The uncached statement is owned, so its `Statement` finalizes it instead of returning it.
    if (!cache) return detail::Statement(statement, this, true);
    statements.emplace(std::string(sql), statement);
    in_use.insert(statement);
    return detail::Statement(statement, this, false);
  }
};

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Database::~Database() = default;

namespace {

// SQLITE_OPEN_FULLMUTEX serializes calls on the connection. A failed open may still give a handle,
// which carries the message and must be closed; without one, the message comes from the result
// code alone.
std::expected<std::shared_ptr<Database>, StoreError> open_connection(const char* name, int flags) {
  sqlite3* connection = nullptr;
  int result = sqlite3_open_v2(name, &connection, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (result != SQLITE_OK) {
    StoreError error = connection ? error_of(connection) : StoreError{result, sqlite3_errstr(result)};
    sqlite3_close_v2(connection);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(connection, 1);
  // The timeout's count is passed as milliseconds; it decides how long a locked database is waited
  // for before SQLITE_BUSY.
  sqlite3_busy_timeout(connection, static_cast<int>(store_busy_timeout.count()));
  auto impl = std::make_unique<Database::Impl>();
  impl->connection = connection;
  return std::shared_ptr<Database>(new Database(std::move(impl)));
}

}  // namespace

std::expected<std::shared_ptr<Database>, StoreError> Database::open_file(const std::filesystem::path& path) {
  // SQLITE_OPEN_NOFOLLOW makes the open fail when the path is a symbolic link; a missing file is
  // created.
  return open_connection(path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
}

std::expected<std::shared_ptr<Database>, StoreError> Database::open_memory() {
  return open_connection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
}

namespace {

// `file:` and the path with every byte but the plain ones of a path written as "%" and its hex,
// so that "?", "#" and "%" in a name stay part of it.
std::string file_uri(const std::filesystem::path& path) {
  return "file:" + percent_encoded(path.string(), Slashes::Kept);
}

// `symlink_status` does not follow links, so a dangling link beside the file still counts; a
// status error counts as absent.
bool exists_beside(const std::filesystem::path& path, const char* suffix) {
  std::error_code code;
  return std::filesystem::exists(std::filesystem::symlink_status(path.string() + suffix, code));
}

}  // namespace

// With an unwritable folder and no journal files beside the database, the file is opened through a
// URI with immutable=1, so SQLite reads it without locking. Otherwise a plain read-only open is
// used. A bare name such as "state.db" has an empty parent, which is checked as ".".
std::expected<std::shared_ptr<Database>, StoreError> Database::open_read_only(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  if (!sys::writable_by_process(folder) && !exists_beside(path, "-wal") && !exists_beside(path, "-journal")) {
    const std::string uri = file_uri(path) + "?immutable=1";
    return open_connection(uri.c_str(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  }
  return open_connection(path.c_str(), SQLITE_OPEN_READONLY);
}

std::expected<std::shared_ptr<Database>, StoreError> Database::open_existing(const std::filesystem::path& path) {
  // Unlike `open_file`, no SQLITE_OPEN_CREATE is passed, so a missing file is an error.
  return open_connection(path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
}

std::expected<void, StoreError> Database::check_readable() {
  // Reading the schema makes SQLite read the file's header and first page.
  return execute(impl_->connection, "SELECT count(*) FROM sqlite_schema");
}

// A row of "ok" gives no damage and any other row text is the damage found. A failure that
// `is_unreadable_file` accepts is reported as damage by its message, and other failures as errors.
// quick_check(1) stops at the first problem.
std::expected<std::optional<std::string>, StoreError> Database::quick_check() {
  sqlite3* connection = impl_->connection;
  sqlite3_stmt* statement = nullptr;
  std::optional<std::string> damage;
  // Stays SQLITE_ERROR when preparing fails, so `failure` then holds the prepare error.
  int stepped = SQLITE_ERROR;
  if (sqlite3_prepare_v2(connection, "PRAGMA quick_check(1)", -1, &statement, nullptr) == SQLITE_OK) {
    stepped = sqlite3_step(statement);
    if (stepped == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(statement, 0);
      const std::string said = text ? reinterpret_cast<const char*>(text) : "";
      if (said != "ok") damage = said;
    }
  }
  const StoreError failure = error_of(connection);
  sqlite3_finalize(statement);
  if (stepped == SQLITE_ROW) return damage;
  if (failure.is_unreadable_file()) return std::optional<std::string>(failure.message);
  return std::unexpected(failure);
}

std::expected<void, StoreError> Database::checkpoint() {
  return execute(impl_->connection, "PRAGMA wal_checkpoint(TRUNCATE)");
}

// Collects the pages of every schema object with a root page except `table`, plus sqlite_schema
// itself, from the dbstat table. Statements that fail to prepare are skipped, which gives a
// smaller set rather than an error.
std::set<std::uint32_t> Database::pages_outside(std::string_view table) {
  sqlite3* connection = impl_->connection;
  std::vector<std::string> names{"sqlite_schema"};
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection, "SELECT name FROM sqlite_schema WHERE rootpage > 0 AND name <> ?1", -1,
                         &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(statement, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* name = sqlite3_column_text(statement, 0);
      if (name) names.emplace_back(reinterpret_cast<const char*>(name));
    }
  }
  sqlite3_finalize(statement);
  std::set<std::uint32_t> pages;
  for (const std::string& name : names) {
    statement = nullptr;
    if (sqlite3_prepare_v2(connection, "SELECT pageno FROM dbstat WHERE name = ?1", -1, &statement, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(statement) == SQLITE_ROW) pages.insert(static_cast<std::uint32_t>(sqlite3_column_int64(statement, 0)));
    }
    sqlite3_finalize(statement);
  }
  return pages;
}

std::expected<void, StoreError> Database::use_write_ahead_log() {
  sqlite3* connection = impl_->connection;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection, "PRAGMA journal_mode = WAL", -1, &statement, nullptr) != SQLITE_OK) {
    return std::unexpected(error_of(connection));
  }
  const int stepped = sqlite3_step(statement);
  std::string mode;
  if (stepped == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement, 0);
    if (text) mode = reinterpret_cast<const char*>(text);
  }
  const StoreError failure = error_of(connection);
  sqlite3_finalize(statement);
  if (stepped != SQLITE_ROW) return std::unexpected(failure);
  if (mode != "wal") {
    return std::unexpected(StoreError{SQLITE_CANTOPEN, "the file stays in journal mode " + mode});
  }
  // Set only once the log is in force.
  return execute(connection, "PRAGMA synchronous = NORMAL");
}

std::uint64_t Database::commits() const { return impl_->commits.load(std::memory_order_relaxed); }

// SQLite leaves autocommit mode while a transaction is open; a closed connection reports false.
bool Database::in_transaction() const {
  return impl_->connection != nullptr && sqlite3_get_autocommit(impl_->connection) == 0;
}

// SQLITE_FCNTL_HAS_MOVED reports whether the open file was renamed or unlinked; a closed
// connection or a failed control reports false.
bool Database::file_moved() const {
  int moved = 0;
  if (impl_->connection == nullptr ||
      sqlite3_file_control(impl_->connection, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) {
    return false;
  }
  return moved != 0;
}

// Cached statements are finalized first, and the null connection makes `in_transaction` and
// `file_moved` report false afterwards.
void Database::close() {
  for (auto& [sql, statement] : impl_->statements) sqlite3_finalize(statement);
  impl_->statements.clear();
  impl_->in_use.clear();
  sqlite3_close_v2(impl_->connection);
  impl_->connection = nullptr;
}

// Only the connection and its statement cache change hands; `commits` and the kept values stay
// with each object.
void Database::take_connection(Database& other) {
  std::swap(impl_->connection, other.impl_->connection);
  std::swap(impl_->statements, other.impl_->statements);
  std::swap(impl_->in_use, other.impl_->in_use);
}

void Database::keep_alive(std::shared_ptr<void> value) { impl_->kept.push_back(std::move(value)); }

// Transactions.

Transaction::Transaction(Transaction&& other) noexcept
    : database_(other.database_), kind_(other.kind_), active_(other.active_),
      open_tables_(std::move(other.open_tables_)) {
  // The moved-from object must not roll back the transaction it handed on.
  other.active_ = false;
}

Transaction::~Transaction() {
  // A destructor cannot report, so a failed rollback goes to `ignore_error` with this label.
  if (active_) ignore_error(execute(database_->impl().connection, "ROLLBACK"), "an abandoned transaction");
}

// A write takes the write lock at once with BEGIN IMMEDIATE, so lock waits and SQLITE_BUSY show up
// here rather than at the first write; a read takes its lock at its first read.
std::expected<void, StoreError> Transaction::begin() {
  auto begun = execute(database_->impl().connection, kind_ == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (begun) active_ = true;
  return begun;
}

// A failed COMMIT leaves `active_` set, so the destructor still rolls back.
std::expected<void, StoreError> Transaction::commit() {
  auto committed = execute(database_->impl().connection, "COMMIT");
  if (committed) {
    active_ = false;
    if (kind_ == Kind::Write) database_->impl().commits.fetch_add(1, std::memory_order_relaxed);
  }
  return committed;
}

std::expected<ReadTransaction, StoreError> ReadTransaction::begin(Database& database) {
  ReadTransaction transaction(database);
  // Qualified, because the static `begin` of the derived class hides the base member.
  auto begun = transaction.Transaction::begin();
  if (!begun) return std::unexpected(std::move(begun).error());
  return transaction;
}

std::expected<WriteTransaction, StoreError> WriteTransaction::begin(Database& database) {
  WriteTransaction transaction(database);
  auto begun = transaction.Transaction::begin();
  if (!begun) return std::unexpected(std::move(begun).error());
  return transaction;
}

namespace detail {

// Statements.

Statement::Statement(Statement&& other) noexcept
    : handle_(other.handle_), connection_(other.connection_), owned_(other.owned_) {
  // A null handle makes the moved-from destructor do nothing.
  other.handle_ = nullptr;
}

// An owned statement is finalized. A cached one is reset and its bindings are cleared so the next
// borrower starts clean, then it is removed from `in_use` so `prepare` can lend it again.
Statement::~Statement() {
  if (!handle_) return;
  auto* statement = static_cast<sqlite3_stmt*>(handle_);
  if (owned_) {
    sqlite3_finalize(statement);
    return;
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  static_cast<Database::Impl*>(connection_)->in_use.erase(statement);
}

void Statement::bind_text(int index, std::string_view text) {
  // A null pointer would bind SQL NULL rather than the empty text.
  sqlite3_bind_text64(static_cast<sqlite3_stmt*>(handle_), index, text.data() ? text.data() : "", text.size(),
                      SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::bind_integer(int index, std::int64_t value) {
  sqlite3_bind_int64(static_cast<sqlite3_stmt*>(handle_), index, value);
}

// true for a row, false when the statement is done; other results take the connection's error.
std::expected<bool, StoreError> Statement::step() {
  int result = sqlite3_step(static_cast<sqlite3_stmt*>(handle_));
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  return std::unexpected(error_of(static_cast<Database::Impl*>(connection_)->connection));
}

std::string Statement::column_text(int column) const {
  auto* statement = static_cast<sqlite3_stmt*>(handle_);
  // Read as a blob with its byte count, so text with embedded NUL bytes survives whole; a NULL or
  // empty value gives an empty string.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_blob(statement, column));
  return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

std::int64_t Statement::column_integer(int column) const {
  return sqlite3_column_int64(static_cast<sqlite3_stmt*>(handle_), column);
}

// Tables.

StoreError read_only_error() {
  return StoreError{SQLITE_READONLY, "a table opened for reading cannot be written"};
}

// column_list('k', 3) gives "k0, k1, k2".
std::string column_list(char prefix, int count) {
  std::string list;
  for (int i = 0; i < count; ++i) list += (i ? ", " : "") + std::string(1, prefix) + std::to_string(i);
  return list;
}

// placeholders(2, 3) gives "(?2, ?3, ?4)".
std::string placeholders(int first, int count) {
  std::string list = "(";
  for (int i = 0; i < count; ++i) list += (i ? ", ?" : "?") + std::to_string(first + i);
  return list + ")";
}

TableHandle::TableHandle(Transaction& transaction, std::string name)
    : transaction_(&transaction), name_(std::move(name)), quoted_name_(quoted_identifier(name_)) {}

TableHandle::TableHandle(TableHandle&& other) noexcept
    : transaction_(other.transaction_), name_(std::move(other.name_)), quoted_name_(std::move(other.quoted_name_)) {
  other.transaction_ = nullptr;
}

// Removing the name lets the table be opened again in the same transaction; a moved-from handle
// has no transaction.
TableHandle::~TableHandle() {
  if (transaction_) transaction_->open_tables().erase(name_);
}

std::expected<Statement, StoreError> TableHandle::prepare(std::string_view sql) const {
  return transaction_->database().impl().prepare(sql);
}

namespace {

// types_text("TEXT", "BLOB") gives "key TEXT and value BLOB".
std::string types_text(std::string_view key_type, std::string_view value_type) {
  return "key " + std::string(key_type) + " and value " + std::string(value_type);
}

// Whether the catalogue exists in the state that the transaction sees.
std::expected<bool, StoreError> has_catalogue(Database::Impl& database) {
  auto statement = database.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  if (!statement) return std::unexpected(std::move(statement).error());
  statement->bind_text(1, catalogue_table);
  return statement->step();
}

}  // namespace

std::expected<TableHandle, StoreError> TableHandle::open(Transaction& transaction, std::string name,
                                                         const Types& types) {
  // A table is open at most once per transaction; a second open is refused until the first handle
  // is destroyed.
  if (transaction.open_tables().contains(name)) {
    return std::unexpected(StoreError{StoreError::table_already_open, "table " + name + " is already open"});
  }
  Database::Impl& database = transaction.database().impl();
  const bool write = transaction.kind() == Transaction::Kind::Write;
  const StoreError missing{StoreError::table_missing, "table " + name + " does not exist"};
  // A write transaction makes sure the catalogue exists. A read transaction cannot create it, so a
  // missing catalogue there means the table is missing.
  if (write) {
    auto created = execute(database.connection,
                           "CREATE TABLE IF NOT EXISTS store_tables (name TEXT NOT NULL PRIMARY KEY, key_type TEXT "
                           "NOT NULL, value_type TEXT NOT NULL) STRICT, WITHOUT ROWID");
    if (!created) return std::unexpected(std::move(created).error());
  } else {
    auto exists = has_catalogue(database);
    if (!exists) return std::unexpected(std::move(exists).error());
    if (!*exists) return std::unexpected(missing);
  }

  std::optional<std::pair<std::string, std::string>> recorded;
  {
    auto statement = database.prepare("SELECT key_type, value_type FROM store_tables WHERE name = ?1");
    if (!statement) return std::unexpected(std::move(statement).error());
    statement->bind_text(1, name);
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (*row) recorded.emplace(statement->column_text(0), statement->column_text(1));
  }

  if (recorded) {
    if (recorded->first != types.key_type || recorded->second != types.value_type) {
      return std::unexpected(StoreError{StoreError::table_type_mismatch,
                                        "table " + name + " has " + types_text(recorded->first, recorded->second) +
                                            ", not " + types_text(types.key_type, types.value_type)});
    }
  } else if (!write) {
    return std::unexpected(missing);
  } else {
    // Key columns are named k0, k1, … and value columns v0, v1, …: key {"TEXT"} and values
    // {"INTEGER", "BLOB"} give "k0 TEXT, v0 INTEGER, v1 BLOB, PRIMARY KEY (k0)". The column types
    // are spliced into the SQL as given.
    std::string columns;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < types.key_columns.size(); ++i) {
      columns += "k" + std::to_string(i) + " " + types.key_columns[i] + ", ";
      keys.push_back("k" + std::to_string(i));
    }
    for (std::size_t i = 0; i < types.value_columns.size(); ++i) {
      columns += "v" + std::to_string(i) + " " + types.value_columns[i] + ", ";
    }
    std::string primary;
    for (const auto& key : keys) primary += (primary.empty() ? "" : ", ") + key;
    std::string sql =
        "CREATE TABLE " + quoted_identifier(name) + " (" + columns + "PRIMARY KEY (" + primary + ")) STRICT, WITHOUT ROWID";
    auto created = execute(database.connection, sql.c_str());
    if (!created) return std::unexpected(std::move(created).error());
    // The catalogue row is written in the same transaction as the table, so a rollback removes
    // both.
    auto statement = database.prepare("INSERT INTO store_tables (name, key_type, value_type) VALUES (?1, ?2, ?3)");
    if (!statement) return std::unexpected(std::move(statement).error());
    statement->bind_text(1, name);
    statement->bind_text(2, types.key_type);
    statement->bind_text(3, types.value_type);
    auto done = statement->step();
    if (!done) return std::unexpected(std::move(done).error());
  }
  // Recorded before the handle is returned, so the handle's destructor has a name to remove.
  transaction.open_tables().insert(name);
  return TableHandle(transaction, std::move(name));
}

}  // namespace detail

}  // namespace quarrytide
