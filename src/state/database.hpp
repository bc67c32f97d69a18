// The embedded transactional key-value store: one database file (or an in-memory database) with
// typed tables whose rows are kept in key order. Each table records its key and value types in
// the file; a table opened with other types fails. Tables are opened inside a transaction and
// belong to it. A `Database` is shared by the threads of a process, but only one thread at a time
// may run a transaction on it: every caller goes through the state lock (state_lock.hpp).
// Several processes may have one file open; the store serialises their write transactions.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "state/state_error.hpp"

namespace quarrytide {

// How long a transaction waits for another process's lock before it fails.
inline constexpr std::chrono::milliseconds store_busy_timeout{30'000};

class Database {
 public:
  struct Impl;

  // Opens a file in the normal read-write mode, creating it when missing. A file that is not a
  // database shows only at the first read: see `check_readable`.
  [[nodiscard]] static std::expected<std::shared_ptr<Database>, StoreError> open_file(
      const std::filesystem::path& path);
  [[nodiscard]] static std::expected<std::shared_ptr<Database>, StoreError> open_memory();
  // Opens an existing file for reading only; nothing of the file is ever written through it. In a
  // folder this process cannot write, a file with neither a write-ahead log nor a journal beside
  // it is read as it stands (no writer can be changing it, and none of the log's companion files
  // could be made there).
  [[nodiscard]] static std::expected<std::shared_ptr<Database>, StoreError> open_read_only(
      const std::filesystem::path& path);
  // Opens an existing file in the normal read-write mode without creating it: its first read
  // rolls back what a crashed writer left in the file's journal.
  [[nodiscard]] static std::expected<std::shared_ptr<Database>, StoreError> open_existing(
      const std::filesystem::path& path);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Reads the file's header and schema, so that an unreadable file fails here.
  [[nodiscard]] std::expected<void, StoreError> check_readable();

  // SQLite's quick check of the whole file: nothing when it finds the file sound, else the first
  // damage it reports; an error only when the check itself could not run (a damaged page that
  // stops it counts as damage).
  [[nodiscard]] std::expected<std::optional<std::string>, StoreError> quick_check();

  // Moves every page of the write-ahead log into the file and empties the log, so that the
  // file's bytes alone hold the whole state (the pages are copied, no table is read).
  [[nodiscard]] std::expected<void, StoreError> checkpoint();

  // The pages of every table but `table` (and of the schema), as far as each table's tree can be
  // walked from its root.
  std::set<std::uint32_t> pages_outside(std::string_view table);

  // Puts the file in write-ahead-log mode (kept in the file) with normal syncing on this
  // connection: a commit appends to "<file>-wal" and syncs only at checkpoints, so a killed
  // process loses nothing committed and a power loss may lose the last commits but never
  // corrupts the file. Several processes may share the file in this mode on one machine.
  [[nodiscard]] std::expected<void, StoreError> use_write_ahead_log();

  // How many write transactions committed through this connection.
  std::uint64_t commits() const;

  // Whether a transaction is open on the connection.
  bool in_transaction() const;
  // Whether the file the connection has open was renamed or deleted since it was opened: another
  // holder set it aside.
  bool file_moved() const;
  // Closes the connection, so that the file can be set aside; every use fails until
  // `take_connection` gives it another. No statement may be in use.
  void close();
  // Goes on with `other`'s connection (and its prepared statements) in place of its own, which
  // `other` gets: a replaced file is used by every holder of this object. No statement may be in
  // use on either.
  void take_connection(Database& other);

  // Keeps `value` alive as long as the database is open (the state file's shared lock).
  void keep_alive(std::shared_ptr<void> value);

  explicit Database(std::unique_ptr<Impl> impl);
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A transaction on a database; ended without commit, it is abandoned and leaves nothing behind.
// Not movable once tables are open on it.
class Transaction {
 public:
  enum class Kind { Read, Write };

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Kind kind() const { return kind_; }
  Database& database() { return *database_; }

  // Commits a write transaction or ends a read transaction.
  [[nodiscard]] std::expected<void, StoreError> commit();

  // Tables open in this transaction, by name (a table is open at most once at a time).
  std::set<std::string>& open_tables() { return open_tables_; }

 protected:
  Transaction(Database& database, Kind kind) : database_(&database), kind_(kind) {}
  [[nodiscard]] std::expected<void, StoreError> begin();

 private:
  Database* database_;
  Kind kind_;
  bool active_ = false;
  std::set<std::string> open_tables_;
};

// A consistent snapshot of the state.
class ReadTransaction : public Transaction {
 public:
  [[nodiscard]] static std::expected<ReadTransaction, StoreError> begin(Database& database);

 private:
  explicit ReadTransaction(Database& database) : Transaction(database, Kind::Read) {}
};

// Takes the file's write lock at its start (waiting a while for another process's writer).
class WriteTransaction : public Transaction {
 public:
  [[nodiscard]] static std::expected<WriteTransaction, StoreError> begin(Database& database);

 private:
  explicit WriteTransaction(Database& database) : Transaction(database, Kind::Write) {}
};

// The single value of the empty type: as a key it allows one row; as a value it carries nothing.
struct Empty {
  friend auto operator<=>(const Empty&, const Empty&) = default;
};

namespace detail {

// One prepared statement, borrowed from the database's statement cache and reset when dropped.
class Statement {
 public:
  // An owned statement is finalized when dropped; a cached one is only reset.
  Statement(void* handle, void* connection, bool owned) : handle_(handle), connection_(connection), owned_(owned) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  void bind_text(int index, std::string_view text);
  void bind_integer(int index, std::int64_t value);
  // One step: true when a row is ready, false when the statement is done.
  [[nodiscard]] std::expected<bool, StoreError> step();
  std::string column_text(int column) const;
  std::int64_t column_integer(int column) const;

 private:
  void* handle_;
  void* connection_;
  bool owned_;
};

// How a C++ type is kept in columns: its type name in the catalogue, its SQL column types,
// binding and reading. Orders: text by bytes, integers numerically, an absent optional first,
// pairs element by element.
template <typename T>
struct Codec;

template <>
struct Codec<std::string> {
  static std::string type_name() { return "text"; }
  static void column_types(std::vector<std::string>& out) { out.push_back("TEXT NOT NULL COLLATE BINARY"); }
  static int bind(Statement& s, int at, const std::string& v) { s.bind_text(at, v); return at + 1; }
  static std::string read(const Statement& s, int& at) { return s.column_text(at++); }
};

template <>
struct Codec<std::int64_t> {
  static std::string type_name() { return "i64"; }
  static void column_types(std::vector<std::string>& out) { out.push_back("INTEGER NOT NULL"); }
  static int bind(Statement& s, int at, std::int64_t v) { s.bind_integer(at, v); return at + 1; }
  static std::int64_t read(const Statement& s, int& at) { return s.column_integer(at++); }
};

// Unsigned values are kept in their two's-complement form: no table orders by one.
template <>
struct Codec<std::uint64_t> {
  static std::string type_name() { return "u64"; }
  static void column_types(std::vector<std::string>& out) { out.push_back("INTEGER NOT NULL"); }
  static int bind(Statement& s, int at, std::uint64_t v) {
    s.bind_integer(at, static_cast<std::int64_t>(v));
    return at + 1;
  }
  static std::uint64_t read(const Statement& s, int& at) { return static_cast<std::uint64_t>(s.column_integer(at++)); }
};

template <>
struct Codec<Empty> {
  static std::string type_name() { return "empty"; }
  static void column_types(std::vector<std::string>& out) { out.push_back("INTEGER NOT NULL"); }
  static int bind(Statement& s, int at, Empty) { s.bind_integer(at, 0); return at + 1; }
  static Empty read(const Statement&, int& at) { ++at; return {}; }
};

// Two columns: a presence flag, then the text ("" when absent), so absent sorts first.
template <>
struct Codec<std::optional<std::string>> {
  static std::string type_name() { return "optional text"; }
  static void column_types(std::vector<std::string>& out) {
    out.push_back("INTEGER NOT NULL");
    out.push_back("TEXT NOT NULL COLLATE BINARY");
  }
  static int bind(Statement& s, int at, const std::optional<std::string>& v) {
    s.bind_integer(at, v ? 1 : 0);
    s.bind_text(at + 1, v ? std::string_view(*v) : std::string_view());
    return at + 2;
  }
  [[nodiscard]] static std::optional<std::string> read(const Statement& s, int& at) {
    bool present = s.column_integer(at) != 0;
    std::string text = s.column_text(at + 1);
    at += 2;
    return present ? std::optional<std::string>(std::move(text)) : std::nullopt;
  }
};

template <typename A, typename B>
struct Codec<std::pair<A, B>> {
  static std::string type_name() { return "pair(" + Codec<A>::type_name() + ", " + Codec<B>::type_name() + ")"; }
  static void column_types(std::vector<std::string>& out) {
    Codec<A>::column_types(out);
    Codec<B>::column_types(out);
  }
  static int bind(Statement& s, int at, const std::pair<A, B>& v) {
    return Codec<B>::bind(s, Codec<A>::bind(s, at, v.first), v.second);
  }
  static std::pair<A, B> read(const Statement& s, int& at) {
    A first = Codec<A>::read(s, at);
    B second = Codec<B>::read(s, at);
    return {std::move(first), std::move(second)};
  }
};

template <typename T>
int column_count() {
  std::vector<std::string> types;
  Codec<T>::column_types(types);
  return static_cast<int>(types.size());
}

// The untyped half of a table handle: the open (create or check the recorded types), the
// statements, and the release of the name when the handle is dropped.
class TableHandle {
 public:
  struct Types {
    std::string key_type;
    std::string value_type;
    std::vector<std::string> key_columns;
    std::vector<std::string> value_columns;
  };

  [[nodiscard]] static std::expected<TableHandle, StoreError> open(Transaction& transaction, std::string name,
                                                                   const Types& types);
  TableHandle(TableHandle&& other) noexcept;
  TableHandle& operator=(TableHandle&&) = delete;
  ~TableHandle();

  bool writable() const { return transaction_->kind() == Transaction::Kind::Write; }
  [[nodiscard]] std::expected<Statement, StoreError> prepare(std::string_view sql) const;
  const std::string& quoted_name() const { return quoted_name_; }

 private:
  TableHandle(Transaction& transaction, std::string name);
  Transaction* transaction_;
  std::string name_;
  std::string quoted_name_;
};

StoreError read_only_error();
// "k0, k1" or "v0" and the like.
std::string column_list(char prefix, int count);
// "(?1, ?2)" style placeholders from `first`.
std::string placeholders(int first, int count);

}  // namespace detail

enum class Direction { Forward, Backward };

// A typed table open in a transaction. Reads work in any transaction; writes need a write one.
template <typename K, typename V>
class Table {
 public:
  using Key = K;
  using Value = V;
  using Row = std::pair<K, V>;

  [[nodiscard]] static std::expected<Table, StoreError> open(Transaction& transaction, std::string name) {
    detail::TableHandle::Types types{detail::Codec<K>::type_name(), detail::Codec<V>::type_name(), {}, {}};
    detail::Codec<K>::column_types(types.key_columns);
    detail::Codec<V>::column_types(types.value_columns);
    auto handle = detail::TableHandle::open(transaction, std::move(name), types);
    if (!handle) return std::unexpected(std::move(handle).error());
    return Table(std::move(*handle));
  }

  [[nodiscard]] std::expected<std::optional<V>, StoreError> get(const K& key) const {
    auto statement = handle_.prepare("SELECT " + values() + " FROM " + handle_.quoted_name() + " WHERE (" + keys() +
                                     ") = " + detail::placeholders(1, key_width()));
    if (!statement) return std::unexpected(std::move(statement).error());
    detail::Codec<K>::bind(*statement, 1, key);
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return std::optional<V>();
    int at = 0;
    return std::optional<V>(detail::Codec<V>::read(*statement, at));
  }

  // Whether a row has the key, without reading its value.
  [[nodiscard]] std::expected<bool, StoreError> contains(const K& key) const {
    auto statement = handle_.prepare("SELECT 1 FROM " + handle_.quoted_name() + " WHERE (" + keys() + ") = " +
                                     detail::placeholders(1, key_width()));
    if (!statement) return std::unexpected(std::move(statement).error());
    detail::Codec<K>::bind(*statement, 1, key);
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row).error());
    return *row;
  }

  // Inserts the row, replacing one with the same key.
  [[nodiscard]] std::expected<void, StoreError> insert(const K& key, const V& value) {
    if (!handle_.writable()) return std::unexpected(detail::read_only_error());
    auto statement = handle_.prepare("INSERT OR REPLACE INTO " + handle_.quoted_name() + " (" + keys() + ", " +
                                     values() + ") VALUES " +
                                     detail::placeholders(1, key_width() + value_width()));
    if (!statement) return std::unexpected(std::move(statement).error());
    detail::Codec<V>::bind(*statement, detail::Codec<K>::bind(*statement, 1, key), value);
    auto done = statement->step();
    if (!done) return std::unexpected(std::move(done).error());
    return {};
  }

  // Removes the row of the key; whether there was one.
  [[nodiscard]] std::expected<bool, StoreError> remove(const K& key) {
    if (!handle_.writable()) return std::unexpected(detail::read_only_error());
    auto found = get(key);
    if (!found) return std::unexpected(std::move(found).error());
    if (!*found) return false;
    auto statement = handle_.prepare("DELETE FROM " + handle_.quoted_name() + " WHERE (" + keys() + ") = " +
                                     detail::placeholders(1, key_width()));
    if (!statement) return std::unexpected(std::move(statement).error());
    detail::Codec<K>::bind(*statement, 1, key);
    auto done = statement->step();
    if (!done) return std::unexpected(std::move(done).error());
    return true;
  }

  // The rows with first <= key <= last, in key order or its reverse; at most `limit` of them.
  [[nodiscard]] std::expected<std::vector<Row>, StoreError> range(
      const K& first, const K& last, Direction direction = Direction::Forward,
      std::optional<std::size_t> limit = std::nullopt) const {
    int width = key_width();
    return walk(" WHERE (" + keys() + ") >= " + detail::placeholders(1, width) + " AND (" + keys() +
                    ") <= " + detail::placeholders(width + 1, width),
                direction, limit, [&](detail::Statement& statement) {
                  detail::Codec<K>::bind(statement, detail::Codec<K>::bind(statement, 1, first), last);
                });
  }

  // How many rows have first <= key <= last, without reading them.
  [[nodiscard]] std::expected<std::uint64_t, StoreError> count(const K& first, const K& last) const {
    const int width = key_width();
    auto statement = handle_.prepare("SELECT COUNT(*) FROM " + handle_.quoted_name() + " WHERE (" + keys() +
                                     ") >= " + detail::placeholders(1, width) + " AND (" + keys() +
                                     ") <= " + detail::placeholders(width + 1, width));
    if (!statement) return std::unexpected(std::move(statement).error());
    detail::Codec<K>::bind(*statement, detail::Codec<K>::bind(*statement, 1, first), last);
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row).error());
    return static_cast<std::uint64_t>(statement->column_integer(0));
  }

  // Every row, in key order or its reverse.
  [[nodiscard]] std::expected<std::vector<Row>, StoreError> rows(Direction direction = Direction::Forward) const {
    return walk("", direction, std::nullopt, [](detail::Statement&) {});
  }

  // Every row, in key order, handed to `visit(key, value)` as it is read, so that only one row
  // is held at a time however many the table has.
  template <typename Visit>
  [[nodiscard]] std::expected<void, StoreError> each_row(Visit visit) const {
    return each("", Direction::Forward, std::nullopt, [](detail::Statement&) {}, visit);
  }

  // The rows in key order or its reverse up to the first one that cannot be read: what a
  // damaged file still gives from that end.
  [[nodiscard]] std::vector<Row> readable_rows(Direction direction) const {
    std::vector<Row> read;
    ignore_error(walk("", direction, std::nullopt, [](detail::Statement&) {}, &read), "the rows before it are kept");
    return read;
  }

 private:
  explicit Table(detail::TableHandle handle) : handle_(std::move(handle)) {}

  static int key_width() { return detail::column_count<K>(); }
  static int value_width() { return detail::column_count<V>(); }
  static std::string keys() { return detail::column_list('k', key_width()); }
  static std::string values() { return detail::column_list('v', value_width()); }

  // With `partial`, the rows are read into it, where those before a failure stay.
  template <typename Bind>
  [[nodiscard]] std::expected<std::vector<Row>, StoreError> walk(const std::string& where, Direction direction,
                                                   std::optional<std::size_t> limit, Bind bind,
                                                   std::vector<Row>* partial = nullptr) const {
    std::vector<Row> own;
    std::vector<Row>& result = partial ? *partial : own;
    auto read = each(where, direction, limit, bind,
                     [&](K key, V value) { result.emplace_back(std::move(key), std::move(value)); });
    if (!read) return std::unexpected(std::move(read).error());
    return own;
  }

  // Hands each row selected to `sink(key, value)` as it is read.
  template <typename Bind, typename Sink>
  [[nodiscard]] std::expected<void, StoreError> each(const std::string& where, Direction direction,
                                                     std::optional<std::size_t> limit, Bind bind, Sink&& sink) const {
    std::string order;
    for (int i = 0; i < key_width(); ++i) {
      order += (i ? ", k" : "k") + std::to_string(i) + (direction == Direction::Forward ? " ASC" : " DESC");
    }
    std::string sql = "SELECT " + keys() + ", " + values() + " FROM " + handle_.quoted_name() + where +
                      " ORDER BY " + order;
    if (limit) sql += " LIMIT " + std::to_string(*limit);
    auto statement = handle_.prepare(sql);
    if (!statement) return std::unexpected(std::move(statement).error());
    bind(*statement);
    while (true) {
      auto row = statement->step();
      if (!row) return std::unexpected(std::move(row).error());
      if (!*row) break;
      int at = 0;
      K key = detail::Codec<K>::read(*statement, at);
      V value = detail::Codec<V>::read(*statement, at);
      sink(std::move(key), std::move(value));
    }
    return {};
  }

  detail::TableHandle handle_;
};

}  // namespace quarrytide
