// The state store's one error type. `CannotOpen`, `Dequeued`, `Stopped` and `Newer` are the
// store's own refusals; `Store` carries an error of the embedded database (beginning or committing
// a transaction, opening a table, reading or writing a row), `Io` a failed file-system call, and
// the rest the few other ways a state operation can fail. The text of each is a catalog message
// (`state-error-…`); `to_long_text` adds the text of the cause, as the log shows it.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "rustic/error.hpp"
#include "state/record_error.hpp"

namespace quarrytide {

// An error of the embedded database: its result code (SQLite's primary and extended code, or one
// of the codes below for the refusals the table layer makes itself) and its message.
struct StoreError {
  // Codes of the table layer, outside SQLite's range.
  static constexpr int table_already_open = 1001;
  static constexpr int table_missing = 1002;
  static constexpr int table_type_mismatch = 1003;

  int code = 0;
  std::string message;

  // Whether the file cannot be read as a database at all (not one, or corrupted).
  bool is_unreadable_file() const;
  // Whether a read-only connection refused to read because the file's journal must first be
  // rolled back (a writer crashed in the middle of a transaction).
  bool is_rollback_refused() const;
  friend bool operator==(const StoreError&, const StoreError&) = default;
};

struct StateError {
  struct CannotOpen {
    std::string path;
    StoreError source;
  };
  struct Dequeued {};
  struct Stopped {
    StopReason stop;
  };
  struct Newer {
    std::string path;
  };
  struct Store {
    StoreError error;
  };
  struct Io {
    std::string path;
    std::error_code code;
  };
  struct NoHomeFolder {};
  // A step key whose text would not read back as the same key (a name that holds "/").
  struct StepKeyNotKept {
    std::string step;
  };
  // Every run id above the collection's highest one is taken.
  struct RunIdsExhausted {
    std::string collection;
  };
  // A run's document could not be built; `cause` says why.
  struct RunNotWritten {
    std::string collection;
    std::int64_t run = 0;
    RecordError cause;
  };
  // A stored document or key that cannot be written as JSON (a text that is not UTF-8).
  struct Unwritable {
    std::string what;
  };
  // A run whose id was not reserved in the store would replace another run's row.
  struct RunIdTaken {
    std::string collection;
    std::int64_t run = 0;
  };
  // A registered run whose thread could not start; the run was ended.
  struct NoRunThread {
    std::string collection;
    std::int64_t run = 0;
    std::error_code code;
  };
  using Reason = std::variant<CannotOpen, Dequeued, Stopped, Newer, Store, Io, NoHomeFolder, StepKeyNotKept,
                              RunIdsExhausted, RunNotWritten, Unwritable, RunIdTaken, NoRunThread>;

  template <typename R>
    requires(!std::is_same_v<std::decay_t<R>, StateError> && !std::is_same_v<std::decay_t<R>, StoreError> &&
             std::is_constructible_v<Reason, R>)
  StateError(R&& reason) : reason(std::forward<R>(reason)) {}
  // The store's errors convert, so that they propagate from table operations as they are.
  StateError(StoreError error) : reason(Store{std::move(error)}) {}

  Reason reason;

  template <typename R>
  bool is() const { return std::holds_alternative<R>(reason); }
  template <typename R>
  const R* get() const { return std::get_if<R>(&reason); }
};

// The error's own text in the current language (`describe_state_error`).
std::string to_text(const StateError& error);
std::string describe_state_error(const StateError& error);

// The error's text followed by the text of its cause, after ": " (the form of log events).
std::string to_long_text(const StateError& error);

// The variant and its fields by name, for tests and diagnostics.
std::string debug_text(const StateError& error);

}  // namespace quarrytide
