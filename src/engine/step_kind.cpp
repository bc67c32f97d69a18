/*
 * Turns each kind of planned step into catalog label words, says them in the current language, and
 * builds the `failed` result of a step that ended with an error.
 */
#include "engine/step_kind.hpp"

#include "base/i18n.hpp"
#include "runs/run_texts.hpp"
#include "state/run_text.hpp"

namespace quarrytide {

std::vector<LabelWords> step_label_words(const StepKind& step) {
  // Restore and test restore are labelled by their run kind's word, not by a step message.
  const auto kind_words = [](RunKind kind) {
    return message_words("run-kind-label", {{"kind", plain_words(std::string(run_kind_word(kind)))}});
  };
  return std::visit(
      [&](const auto& kind) -> std::vector<LabelWords> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, step_kind::Snapshot>) {
          return {message_words("step-snapshot", {{"repo", plain_words(kind.repo)}})};
        } else if constexpr (std::is_same_v<Kind, step_kind::Copy>) {
          return {message_words("step-copy", {{"to", plain_words(kind.to)}})};
        } else if constexpr (std::is_same_v<Kind, step_kind::Forget>) {
          return {message_words("step-forget", {{"repo", plain_words(kind.repo)}})};
        } else if constexpr (std::is_same_v<Kind, step_kind::Prune>) {
          return {message_words("step-prune", {{"repo", plain_words(kind.repo)}})};
        } else if constexpr (std::is_same_v<Kind, step_kind::Check>) {
          return {message_words("step-check",
                                {{"repo", plain_words(kind.repo)}, {"reading", reading_what_words(kind.reading)}})};
        } else if constexpr (std::is_same_v<Kind, step_kind::Restore>) {
          return {kind_words(RunKind::Restore)};
        } else if constexpr (std::is_same_v<Kind, step_kind::TestRestore>) {
          // A test restore adds a "from" scope phrase only when it names a repository.
          if (!kind.repo) return {kind_words(RunKind::TestRestore)};
          return {kind_words(RunKind::TestRestore), request_scope_words(scope_phrase::From{*kind.repo})};
        } else {
          if (!kind.from) return {message_words("step-recreate", {{"repo", plain_words(kind.repo)}})};
          return {message_words("step-recreate-from", {{"repo", plain_words(kind.repo)}, {"from", plain_words(*kind.from)}})};
        }
      },
      step);
}

// The label words said as one text in the current language.
std::string describe_step(const StepKind& step) { return say_words(step_label_words(step)); }

RunResult step_label_text(const StepKind* step, std::string_view error, bool stopping) {
  // A null step gives an empty label, and `stopped` is passed through as given.
  return run_result::Failed{
      .step = step != nullptr ? describe_step(*step) : std::string(),
      .error = std::string(error),
      .stopped = stopping,
  };
}

}  // namespace quarrytide
