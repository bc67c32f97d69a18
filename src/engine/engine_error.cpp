/*
 * Turns each `EngineError` variant into text in two forms. The `EngineErrorText` visitor builds a
 * catalog message in the current language, and `EngineErrorDebug` builds a diagnostic form that
 * names the variant and its fields. `to_long_text` joins the message to the cause that
 * `engine_error_cause` finds for three variants. Variants borrowed from `SelectionError` are
 * wrapped back into one so they show the selection error's own text, and `from_selection_error`
 * moves a selection error into the engine's variant. Request errors and unusable copy targets are
 * catalog lookups with arguments.
 */
#include "engine/engine_error.hpp"

#include <fmt/format.h>

#include <array>

#include "base/i18n.hpp"

namespace quarrytide {
namespace {

using E = EngineError;

// A path list as the diagnostic rendering writes it: each text quoted, `\` and `"` escaped.
template <typename Texts>
std::string quoted_list(const Texts& texts, char open, char close) {
  // The opening bracket comes first, so an empty collection gives just the two brackets, such as
  // "[]". A `std::set` is walked in sorted order, so `expected` always lists its paths sorted.
  // Example: {"a", "b\"c"} with '[' and ']' gives ["a", "b\"c"], with the inner quote escaped.
  std::string out(1, open);
  bool first = true;
  for (const std::string& text : texts) {
    // The separator goes before every item but the first, so no trailing ", " is left to trim.
    if (!first) out += ", ";
    first = false;
    out += '"';
    for (char c : text) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += close;
  return out;
}

// Joins each pair as "path (reason)" with "; " between pairs. Example: {("/home", "gone"),
// ("/etc", "denied")} gives "/home (gone); /etc (denied)". An empty list gives an empty string,
// which the message then shows as such.
std::string sources_text(const std::vector<std::pair<std::string, std::string>>& sources) {
  std::string out;
  for (const auto& [path, reason] : sources) {
    // After the first pair `out` always holds at least " ()", so this test is a reliable way to
    // tell the first pair from later ones.
    if (!out.empty()) out += "; ";
    out += path + " (" + reason + ")";
  }
  return out;
}

// Visitor for `std::visit` with one overload per variant, so a new variant does not compile until
// it gets a text here and in `EngineErrorDebug`. It renders only the error's own words; the cause
// of `UnlistedAfter`, `Unreachable` and `NotRestored` is added by `to_long_text`.
struct EngineErrorText {
  // Selection variants are wrapped back into a `SelectionError`, so the engine shows the same text
  // for them as the selection step does.
  std::string operator()(const E::NoCollection& e) const { return to_text(SelectionError{e}); }
  std::string operator()(const E::NoCollections& e) const { return to_text(SelectionError{e}); }
  std::string operator()(const E::NotASource& e) const {
    return message_text_with_args("engine-error-not-a-source", {{"path", e.path}});
  }
  std::string operator()(const E::NoRepository& e) const { return to_text(SelectionError{e}); }
  std::string operator()(const E::NotARepository& e) const { return to_text(SelectionError{e}); }
  std::string operator()(const E::ProfileUnusable& e) const { return to_text(SelectionError{e}); }
  std::string operator()(const E::CopyTarget& e) const { return to_text(SelectionError{e}); }
  std::string operator()(const E::NotOfProfile& e) const {
    return message_text_with_args("engine-error-not-of-profile", {{"name", e.name}, {"collection", e.collection}});
  }
  std::string operator()(const E::BackupOfRepository&) const { return message_text("engine-error-backup-of-repository"); }
  std::string operator()(const E::Blocked& e) const { return describe_blocked(e.blocked); }
  std::string operator()(const E::NoSubset& e) const {
    return message_text_with_args("engine-error-no-subset", {{"repo", e.repo}});
  }
  std::string operator()(const E::NoSubsets& e) const {
    // The setting's name is passed as a fixed argument next to the value that was read, so the
    // message can name both.
    return message_text_with_args("engine-error-no-subsets", {{"key", "QUARRYTIDE_CHECK_SUBSETS"}, {"value", e.value}});
  }
  std::string operator()(const E::FromItself& e) const {
    return message_text_with_args("engine-error-from-itself", {{"repo", e.repo}});
  }
  std::string operator()(const E::NotBackedUp& e) const {
    return message_text_with_args("engine-error-not-backed-up", {{"sources", sources_text(e.sources)}});
  }
  std::string operator()(const E::Unexpected& e) const {
    return message_text_with_args("engine-error-unexpected", {{"snapshot", e.snapshot},
                                                               {"paths", quoted_list(e.paths, '[', ']')},
                                                               {"expected", quoted_list(e.expected, '{', '}')}});
  }
  // Ignores its `cause` field on purpose; `to_long_text` appends the cause after ": ".
  std::string operator()(const E::UnlistedAfter&) const { return message_text("engine-error-unlisted-after"); }
  std::string operator()(const E::NotListedYet& e) const {
    return message_text_with_args("engine-error-not-listed-yet", {{"snapshot", e.snapshot}, {"repo", e.repo}});
  }
  std::string operator()(const E::Filtered& e) const {
    return message_text_with_args("engine-error-filtered", {{"snapshot", e.snapshot}});
  }
  std::string operator()(const E::PrimaryUnlisted& e) const {
    return message_text_with_args("engine-error-primary-unlisted",
                                  {{"repo", e.repo}, {"error", e.error}, {"missing", e.missing ? "true" : "false"}});
  }
  std::string operator()(const E::NotRecreated& e) const {
    // `Failure` is shown through `display_rustic_failure`, so the message gets rustic's failure as
    // text and not this file's debug form.
    return message_text_with_args("engine-error-not-recreated",
                                  {{"repo", e.repo}, {"from", e.from}, {"error", display_rustic_failure(e.error)}});
  }
  std::string operator()(const E::FolderAway& e) const {
    return message_text_with_args("engine-error-folder-away", {{"folder", e.folder}, {"repo", e.repo}});
  }
  std::string operator()(const E::NotCopiedInto& e) const {
    return message_text_with_args("engine-error-not-copied-into",
                                  {{"from", e.from}, {"repo", e.repo}, {"error", display_rustic_failure(e.error)}});
  }
  std::string operator()(const E::NotListed& e) const {
    return message_text_with_args("engine-error-not-listed", {{"repo", e.repo}});
  }
  std::string operator()(const E::NotCopiedFrom& e) const {
    return message_text_with_args("engine-error-not-copied-from", {{"repo", e.repo}});
  }
  std::string operator()(const E::Unavailable& e) const {
    return message_text_with_args("engine-error-unavailable", {{"repo", e.repo}, {"error", e.error}});
  }
  // Like `UnlistedAfter`, its cause is left to `engine_error_cause`.
  std::string operator()(const E::Unreachable&) const { return message_text("engine-error-unreachable"); }
  std::string operator()(const E::NotCopied& e) const {
    return message_text_with_args("engine-error-not-copied",
                                  {{"failed", e.failed}, {"of", e.of}, {"error", display_rustic_failure(e.error)}});
  }
  std::string operator()(const E::NoSnapshotOfThem& e) const {
    return message_text_with_args("engine-error-no-snapshot-of-them", {{"repo", e.repo}});
  }
  std::string operator()(const E::Unreadable& e) const {
    return message_text_with_args("engine-error-unreadable",
                                  {{"collection", e.collection}, {"repos", e.repos}, {"files", e.files}});
  }
  std::string operator()(const E::NoMatchingSnapshot& e) const {
    return message_text_with_args("engine-error-no-matching-snapshot", {{"repo", e.repo}});
  }
  // The text is the bare path, with no catalog message around it; the reason appears only as the
  // cause.
  std::string operator()(const E::NotRestored& e) const { return e.path; }
  std::string operator()(const E::NoSuchReading& e) const {
    return message_text_with_args("engine-error-no-such-reading", {{"repo", e.repo}, {"reading", e.reading}});
  }
  std::string operator()(const E::NoPathFilter& e) const {
    return message_text_with_args("engine-error-no-path-filter", {{"repo", e.repo}});
  }
  std::string operator()(const E::NotAbsolute& e) const {
    return message_text_with_args("engine-error-not-absolute", {{"path", e.path}});
  }
  std::string operator()(const E::CannotOpen& e) const {
    return message_text_with_args("engine-error-cannot-open", {{"repo", e.repo},
                                                                {"file", e.file},
                                                                {"cause", std::string(open_failure_name(e.cause))},
                                                                {"error", e.error}});
  }
  std::string operator()(const E::NotCreatable& e) const {
    return message_text_with_args("engine-error-not-creatable", {{"repo", e.repo}, {"error", e.error}});
  }
};

// Prints `Failure` as the diagnostic form prints structs: strings go through fmt's `{:?}`, which
// quotes and escapes them, and an empty `ended` or `said` prints as None.
std::string debug_failure(const Failure& f) {
  return fmt::format("Failure {{ command: {:?}, ended: {}, said: {} }}", f.command,
                     f.ended ? fmt::format("{:?}", *f.ended) : "None", f.said ? fmt::format("{:?}", *f.said) : "None");
}

// The diagnostic counterpart of `EngineErrorText`: every variant prints as its name and its fields
// by name, in `{:?}` form. Unlike the message form it also shows fields the text leaves out, such
// as the causes and `NotRestored`'s reason.
struct EngineErrorDebug {
  std::string operator()(const E::NoCollection& e) const {
    return fmt::format("NoCollection {{ name: {:?}, known: {:?} }}", e.name, e.known);
  }
  std::string operator()(const E::NoCollections& e) const { return fmt::format("NoCollections {{ dirs: {:?} }}", e.dirs); }
  std::string operator()(const E::NotASource& e) const { return fmt::format("NotASource {{ path: {:?} }}", e.path); }
  std::string operator()(const E::NoRepository& e) const { return fmt::format("NoRepository {{ name: {:?} }}", e.name); }
  std::string operator()(const E::NotARepository& e) const {
    return fmt::format("NotARepository {{ name: {:?}, collection: {:?} }}", e.name, e.collection);
  }
  std::string operator()(const E::CopyTarget& e) const {
    return fmt::format("CopyTarget {{ name: {:?}, collections: {:?} }}", e.name, e.collections);
  }
  std::string operator()(const E::NotOfProfile& e) const {
    return fmt::format("NotOfProfile {{ name: {:?}, collection: {:?} }}", e.name, e.collection);
  }
  std::string operator()(const E::BackupOfRepository&) const { return "BackupOfRepository"; }
  std::string operator()(const E::Blocked& e) const {
    // Any value other than `NoTargets` prints as `PrimaryMissing`.
    return e.blocked == quarrytide::Blocked::NoTargets ? "Blocked(NoTargets)" : "Blocked(PrimaryMissing)";
  }
  std::string operator()(const E::NoSubset& e) const { return fmt::format("NoSubset {{ repo: {:?} }}", e.repo); }
  std::string operator()(const E::NoSubsets& e) const {
    return fmt::format("NoSubsets {{ key: \"QUARRYTIDE_CHECK_SUBSETS\", value: {:?} }}", e.value);
  }
  std::string operator()(const E::FromItself& e) const { return fmt::format("FromItself {{ repo: {:?} }}", e.repo); }
  // Printed by hand as a list of quoted pairs, for example [("/home", "gone")], because each pair
  // is formatted on its own.
  std::string operator()(const E::NotBackedUp& e) const {
    std::string pairs;
    for (const auto& [path, reason] : e.sources) {
      if (!pairs.empty()) pairs += ", ";
      pairs += fmt::format("({:?}, {:?})", path, reason);
    }
    return "NotBackedUp { sources: [" + pairs + "] }";
  }
  std::string operator()(const E::Unexpected& e) const {
    return fmt::format("Unexpected {{ snapshot: {:?}, paths: {}, expected: {} }}", e.snapshot,
                       quoted_list(e.paths, '[', ']'), quoted_list(e.expected, '{', '}'));
  }
  // The cause is appended unquoted and unescaped, unlike the string fields of the other variants;
  // `Unreachable` below does the same.
  std::string operator()(const E::UnlistedAfter& e) const { return "UnlistedAfter(" + e.cause + ")"; }
  std::string operator()(const E::Filtered& e) const { return fmt::format("Filtered {{ snapshot: {:?} }}", e.snapshot); }
  std::string operator()(const E::NotListedYet& e) const {
    return fmt::format("NotListedYet {{ snapshot: {:?}, repo: {:?} }}", e.snapshot, e.repo);
  }
  std::string operator()(const E::PrimaryUnlisted& e) const {
    return fmt::format("PrimaryUnlisted {{ repo: {:?}, error: {:?}, missing: {} }}", e.repo, e.error, e.missing);
  }
  std::string operator()(const E::NotRecreated& e) const {
    return fmt::format("NotRecreated {{ repo: {:?}, from: {:?}, error: {} }}", e.repo, e.from, debug_failure(e.error));
  }
  std::string operator()(const E::FolderAway& e) const {
    return fmt::format("FolderAway {{ repo: {:?}, folder: {:?} }}", e.repo, e.folder);
  }
  std::string operator()(const E::NotCopiedInto& e) const {
    return fmt::format("NotCopiedInto {{ from: {:?}, repo: {:?}, error: {} }}", e.from, e.repo, debug_failure(e.error));
  }
  std::string operator()(const E::NotListed& e) const { return fmt::format("NotListed {{ repo: {:?} }}", e.repo); }
  std::string operator()(const E::NotCopiedFrom& e) const { return fmt::format("NotCopiedFrom {{ repo: {:?} }}", e.repo); }
  std::string operator()(const E::Unavailable& e) const {
    return fmt::format("Unavailable {{ repo: {:?}, error: {:?} }}", e.repo, e.error);
  }
  std::string operator()(const E::Unreachable& e) const { return "Unreachable(" + e.cause + ")"; }
  std::string operator()(const E::NotCopied& e) const {
    return fmt::format("NotCopied {{ failed: {}, of: {}, error: {} }}", e.failed, e.of, debug_failure(e.error));
  }
  std::string operator()(const E::NoSnapshotOfThem& e) const {
    return fmt::format("NoSnapshotOfThem {{ repo: {:?} }}", e.repo);
  }
  std::string operator()(const E::Unreadable& e) const {
    return fmt::format("Unreadable {{ collection: {:?}, repos: {:?}, files: {:?} }}", e.collection, e.repos, e.files);
  }
  std::string operator()(const E::NoMatchingSnapshot& e) const {
    return fmt::format("NoMatchingSnapshot {{ repo: {:?} }}", e.repo);
  }
  std::string operator()(const E::NotRestored& e) const {
    // The cause is printed under the field name `source`.
    return fmt::format("NotRestored {{ path: {:?}, source: {:?} }}", e.path, e.cause);
  }
  std::string operator()(const E::NoSuchReading& e) const {
    return fmt::format("NoSuchReading {{ repo: {:?}, reading: {:?} }}", e.repo, e.reading);
  }
  std::string operator()(const E::NoPathFilter& e) const { return fmt::format("NoPathFilter {{ repo: {:?} }}", e.repo); }
  std::string operator()(const E::NotAbsolute& e) const { return fmt::format("NotAbsolute {{ path: {:?} }}", e.path); }
  std::string operator()(const E::ProfileUnusable& e) const {
    return fmt::format("ProfileUnusable {{ name: {:?}, error: {:?} }}", e.name, e.error);
  }
  std::string operator()(const E::CannotOpen& e) const {
    return fmt::format("CannotOpen {{ repo: {:?}, file: {:?}, cause: {}, error: {:?} }}", e.repo, e.file,
                       open_failure_name(e.cause), e.error);
  }
  std::string operator()(const E::NotCreatable& e) const {
    return fmt::format("NotCreatable {{ repo: {:?}, error: {:?} }}", e.repo, e.error);
  }
};

}  // namespace

// Visits whichever alternative the selection error holds and moves it into the engine error, so no
// field is copied twice. This compiles only while every `SelectionError` alternative can build an
// `EngineError`.
EngineError from_selection_error(SelectionError error) {
  return std::visit([](auto&& reason) { return EngineError{std::move(reason)}; }, std::move(error.reason));
}

// Indexed by the enum's value, so the array must stay in the enum's declaration order. `at` throws
// `std::out_of_range` for any value past the sixth name.
std::string_view open_failure_name(OpenFailure cause) {
  constexpr std::array<std::string_view, 6> names{"wrong-password", "no-password", "access-denied",
                                                  "unreachable",    "locked",      "other"};
  return names.at(static_cast<std::size_t>(cause));
}

std::string describe_blocked(Blocked blocked) {
  // Every value other than `NoTargets` maps to the primary-missing message.
  return message_text(blocked == Blocked::NoTargets ? "blocked-no-targets" : "blocked-primary-missing");
}

std::string describe_engine_error(const EngineError& error) { return std::visit(EngineErrorText{}, error.reason); }

// Exactly the three variants that carry a cause are checked; every other variant gives nullopt.
std::optional<std::string> engine_error_cause(const EngineError& error) {
  if (const auto* e = error.get<E::UnlistedAfter>()) return e->cause;
  if (const auto* e = error.get<E::Unreachable>()) return e->cause;
  if (const auto* e = error.get<E::NotRestored>()) return e->cause;
  return std::nullopt;
}

std::string to_long_text(const EngineError& error) {
  std::string text = describe_engine_error(error);
  // An empty cause adds nothing. Example: `Unreachable{"timed out"}` gives the unreachable message
  // followed by ": timed out", and `Unreachable{""}` gives the message alone.
  if (auto cause = engine_error_cause(error); cause && !cause->empty()) text += ": " + *cause;
  return text;
}

std::string debug_engine_error(const EngineError& error) { return std::visit(EngineErrorDebug{}, error.reason); }

std::string describe_request_error(const RequestError& error) {
  if (const auto* e = std::get_if<RequestError::NotAStep>(&error.reason)) {
    return message_text_with_args("request-error-not-a-step", {{"step", e->step}});
  }
  // The variant has only two alternatives, so anything that is not `NotAStep` is `NoTime` and
  // `std::get` cannot fail here. The time reader's `source` text is left out of the message.
  return message_text_with_args("request-error-no-time", {{"time", std::get<RequestError::NoTime>(error.reason).time}});
}

std::string describe_unusable_target(const UnusableTarget& target) {
  // `broken` reaches the message as the text "true" or "false", and the message chooses its
  // wording from that.
  return message_text_with_args("result-unusable",
                                {{"broken", target.broken ? "true" : "false"}, {"target", target.target}});
}

}  // namespace quarrytide
