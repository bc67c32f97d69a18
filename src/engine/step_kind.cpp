#include "engine/step_kind.hpp"

#include "base/i18n.hpp"
#include "runs/run_texts.hpp"

namespace quarrytide {

std::string describe_step(const StepKind& step) {
  return std::visit(
      [](const auto& kind) -> std::string {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, step_kind::Snapshot>) {
          return message_text_with_args("step-snapshot", {{"repo", kind.repo}});
        } else if constexpr (std::is_same_v<Kind, step_kind::Copy>) {
          return message_text_with_args("step-copy", {{"to", kind.to}});
        } else if constexpr (std::is_same_v<Kind, step_kind::Forget>) {
          return message_text_with_args("step-forget", {{"repo", kind.repo}});
        } else if constexpr (std::is_same_v<Kind, step_kind::Prune>) {
          return message_text_with_args("step-prune", {{"repo", kind.repo}});
        } else if constexpr (std::is_same_v<Kind, step_kind::Check>) {
          return message_text_with_args("step-check",
                                        {{"repo", kind.repo}, {"reading", reading_what_text(kind.reading)}});
        } else if constexpr (std::is_same_v<Kind, step_kind::Restore>) {
          return run_kind_label(RunKind::Restore);
        } else if constexpr (std::is_same_v<Kind, step_kind::TestRestore>) {
          auto label = run_kind_label(RunKind::TestRestore);
          if (!kind.repo) return label;
          return label + " " + message_text_with_args("request-scope-from", {{"repo", *kind.repo}});
        } else {
          if (!kind.from) return message_text_with_args("step-recreate", {{"repo", kind.repo}});
          return message_text_with_args("step-recreate-from", {{"repo", kind.repo}, {"from", *kind.from}});
        }
      },
      step);
}

RunResult step_label_text(const StepKind* step, std::string_view error, bool stopping) {
  return run_result::Failed{
      .step = step != nullptr ? describe_step(*step) : std::string(),
      .error = std::string(error),
      .stopped = stopping,
  };
}

}  // namespace quarrytide
