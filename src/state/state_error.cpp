/*
 * Renders state errors as catalog messages for users and as field-by-field debug text, and
 * classifies the database's result codes. The two visitors, `TextOf` and `DebugOf`, each give one
 * overload per alternative of `StateError::Reason`, so an alternative added without an overload in
 * both stops `std::visit` from compiling. `to_long_text` builds on `to_text` by appending the
 * causes that two of the variants carry.
 */
#include "state/state_error.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/i18n.hpp"

namespace quarrytide {

// SQLite's extended codes keep the primary code in their low byte, so an extended code such as
// SQLITE_CORRUPT_INDEX still counts as corrupt; the table layer's own codes, from
// `table_already_open` up, are kept out by the range test first.
bool StoreError::is_unreadable_file() const {
  int primary = code & 0xff;
  return code < table_already_open && (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT);
}

// Compares the full extended code, so other read-only refusals do not match.
bool StoreError::is_rollback_refused() const { return code == SQLITE_READONLY_ROLLBACK; }

namespace {

struct TextOf {
  std::string operator()(const StateError::CannotOpen& e) const {
    return message_text_with_args("state-error-cannot-open", {{"path", e.path}});
  }
  std::string operator()(const StateError::Dequeued&) const { return message_text("state-error-dequeued"); }
  std::string operator()(const StateError::Stopped& e) const {
    // The word goes in unchanged, in English, in every language.
    return message_text_with_args("state-error-stopped",
                                  {{"stop", e.stop == StopReason::Interrupted ? "interrupted" : "cancelled"}});
  }
  std::string operator()(const StateError::Newer& e) const {
    return message_text_with_args("state-error-newer", {{"path", e.path}});
  }
  std::string operator()(const StateError::Store& e) const {
    return message_text_with_args("state-error-store", {{"error", e.error.message}});
  }
  // The `{error}` placeholder gets the message that the error code's category gives.
  std::string operator()(const StateError::Io& e) const {
    return message_text_with_args("state-error-io", {{"path", e.path}, {"error", e.code.message()}});
  }
  std::string operator()(const StateError::NoHomeFolder&) const { return message_text("state-error-no-home"); }
  std::string operator()(const StateError::StepKeyNotKept& e) const {
    return message_text_with_args("state-error-step-key-not-kept", {{"step", e.step}});
  }
  std::string operator()(const StateError::RunIdsExhausted& e) const {
    return message_text_with_args("state-error-run-ids-exhausted", {{"collection", e.collection}});
  }
  // Ids are turned into decimal text before they fill their placeholders, so run 42 appears as
  // "42".
  std::string operator()(const StateError::RunNotWritten& e) const {
    return message_text_with_args("state-error-run-not-written", {{"collection", e.collection}, {"run", std::to_string(e.run)}});
  }
  std::string operator()(const StateError::Unwritable& e) const {
    return message_text_with_args("state-error-unwritable", {{"what", e.what}});
  }
  std::string operator()(const StateError::RunIdTaken& e) const {
    return message_text_with_args("state-error-run-id-taken", {{"collection", e.collection}, {"id", std::to_string(e.run)}});
  }
  std::string operator()(const StateError::NoRunThread& e) const {
    return message_text_with_args("state-error-no-run-thread", {{"collection", e.collection},
                                                                {"id", std::to_string(e.run)},
                                                                {"error", e.code.message()}});
  }
};

// Doubled braces print literal braces, and `{:?}` prints strings quoted and escaped, so a path
// holding quotes or line feeds stays on one line.
struct DebugOf {
  std::string operator()(const StateError::CannotOpen& e) const {
    return fmt::format("CannotOpen {{ path: {:?}, source: {:?} }}", e.path, e.source.message);
  }
  std::string operator()(const StateError::Dequeued&) const { return "Dequeued"; }
  std::string operator()(const StateError::Stopped& e) const {
    return fmt::format("Stopped {{ stop: {} }}", e.stop == StopReason::Interrupted ? "Interrupted" : "Cancelled");
  }
  std::string operator()(const StateError::Newer& e) const { return fmt::format("Newer {{ path: {:?} }}", e.path); }
  std::string operator()(const StateError::Store& e) const {
    return fmt::format("Store {{ code: {}, message: {:?} }}", e.error.code, e.error.message);
  }
  std::string operator()(const StateError::Io& e) const {
    // Shows the code's number rather than its message, so the text does not depend on the
    // category's wording.
    return fmt::format("Io {{ path: {:?}, code: {} }}", e.path, e.code.value());
  }
  std::string operator()(const StateError::NoHomeFolder&) const { return "NoHomeFolder"; }
  std::string operator()(const StateError::StepKeyNotKept& e) const {
    return fmt::format("StepKeyNotKept {{ step: {:?} }}", e.step);
  }
  std::string operator()(const StateError::RunIdsExhausted& e) const {
    return fmt::format("RunIdsExhausted {{ collection: {:?} }}", e.collection);
  }
  std::string operator()(const StateError::RunNotWritten& e) const {
    // The cause appears as its user text from `to_text`, the same text `to_long_text` appends.
    return fmt::format("RunNotWritten {{ collection: {:?}, run: {}, cause: {:?} }}", e.collection, e.run, to_text(e.cause));
  }
  std::string operator()(const StateError::Unwritable& e) const {
    return fmt::format("Unwritable {{ what: {:?} }}", e.what);
  }
  std::string operator()(const StateError::RunIdTaken& e) const {
    return fmt::format("RunIdTaken {{ collection: {:?}, run: {} }}", e.collection, e.run);
  }
  std::string operator()(const StateError::NoRunThread& e) const {
    return fmt::format("NoRunThread {{ collection: {:?}, run: {}, code: {} }}", e.collection, e.run, e.code.value());
  }
};

}  // namespace

std::string to_text(const StateError& error) { return std::visit(TextOf{}, error.reason); }

// Another name for `to_text`; both give the same string.
std::string describe_state_error(const StateError& error) { return to_text(error); }

// Only `CannotOpen` and `RunNotWritten` carry a cause, so for every other variant the long text
// equals `to_text`. A CannotOpen whose source message is "database is locked", for example, gives
// the open message followed by ": database is locked".
std::string to_long_text(const StateError& error) {
  std::string text = to_text(error);
  if (const auto* open = error.get<StateError::CannotOpen>()) text += ": " + open->source.message;
  if (const auto* run = error.get<StateError::RunNotWritten>()) text += ": " + to_text(run->cause);
  return text;
}

// Variant and field names come from `DebugOf` literally, not from the catalog.
std::string debug_text(const StateError& error) { return std::visit(DebugOf{}, error.reason); }

}  // namespace quarrytide
