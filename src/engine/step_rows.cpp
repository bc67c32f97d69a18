/*
 * Turns a `StepKind` variant into the data that views and the ledger use: a doing label that pairs
 * a repository with catalog text, the step's ledger key, and the queued record a step starts with.
 * The catalog text is looked up in the current language each time it is asked for.
 * `initial_step_record` builds on `step_doing_label` to fill in the record's repository.
 */
#include "engine/step_rows.hpp"

#include "base/i18n.hpp"
#include "runs/run_texts.hpp"

namespace quarrytide {
namespace {

// A forget has no `RunKind`, so an absent kind stands for "forgetting". Every other kind is put
// into the shared "run-kind-doing" message as its word.
std::string doing_text(std::optional<RunKind> kind) {
  if (!kind) return message_text("step-forgetting");
  return message_text_with_args("run-kind-doing", {{"kind", std::string(run_kind_word(*kind))}});
}

DoingLabel doing_label(std::string repository, std::optional<RunKind> kind) {
  return DoingLabel{std::move(repository), doing_text(kind), kind};
}

}  // namespace

// Each alternative is handled at compile time. Any alternative not matched above falls to the last
// branch and is labelled as a re-create on its `repo`.
std::optional<DoingLabel> step_doing_label(const StepKind& step) {
  return std::visit(
      [](const auto& kind) -> std::optional<DoingLabel> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, step_kind::Snapshot>) {
          return doing_label(kind.repo, RunKind::Backup);
        } else if constexpr (std::is_same_v<Kind, step_kind::Copy>) {
          // A copy is labelled with its target repository `to`, because that is the repository the
          // copy writes to.
          return doing_label(kind.to, RunKind::Copy);
        } else if constexpr (std::is_same_v<Kind, step_kind::Forget>) {
          return doing_label(kind.repo, std::nullopt);
        } else if constexpr (std::is_same_v<Kind, step_kind::Prune>) {
          return doing_label(kind.repo, RunKind::Prune);
        } else if constexpr (std::is_same_v<Kind, step_kind::Check>) {
          return doing_label(kind.repo, RunKind::Check);
        } else if constexpr (std::is_same_v<Kind, step_kind::Restore>) {
          // A restore with no `from`, or a test restore with no `repo`, gets no label.
          // `initial_step_record` then leaves the record's repo unset.
          if (!kind.options.from) return std::nullopt;
          return doing_label(*kind.options.from, RunKind::Restore);
        } else if constexpr (std::is_same_v<Kind, step_kind::TestRestore>) {
          if (!kind.repo) return std::nullopt;
          return doing_label(*kind.repo, RunKind::TestRestore);
        } else {
          return doing_label(kind.repo, RunKind::Recreate);
        }
      },
      step);
}

// The text is rebuilt from the kind instead of being stored with the label, so it follows the
// language in use when this is called.
std::string doing_label_text(const DoingLabel& label) { return doing_text(label.kind); }

std::optional<StepKey> step_key_of(const StepKind& step, std::string_view collection) {
  const std::string name(collection);
  // A snapshot is keyed by the collection alone, and prune and check by the repository alone, so
  // those keys are shared across collections. Copy and forget pair the collection with a
  // repository.
  if (std::holds_alternative<step_kind::Snapshot>(step)) return SnapshotStep{name};
  if (const auto* copy = std::get_if<step_kind::Copy>(&step)) return CopyStep{name, copy->to};
  if (const auto* forget = std::get_if<step_kind::Forget>(&step)) return ForgetStep{name, forget->repo};
  if (const auto* prune = std::get_if<step_kind::Prune>(&step)) return PruneStep{prune->repo};
  if (const auto* check = std::get_if<step_kind::Check>(&step)) return CheckStep{check->repo};
  // Restore, test restore and re-create fall through here and get no key, so the ledger keeps
  // nothing for them.
  return std::nullopt;
}

StepRecord initial_step_record(const StepKind& step, const std::vector<std::size_t>& needs) {
  StepRecord record;
  record.words = step_label_words(step);
  record.label = say_words(record.words);
  if (auto label = step_doing_label(step)) record.repo = label->repository;
  record.needs = needs;
  return record;
}

}  // namespace quarrytide
