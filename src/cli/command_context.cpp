#include "cli/command_context.hpp"

#include <type_traits>

namespace quarrytide {

CommandSelection command_selection(const Command& command) {
  return std::visit(
      [](const auto& variant) {
        using T = std::decay_t<decltype(variant)>;
        CommandSelection selection;
        if constexpr (std::is_same_v<T, command::Backup>) {
          selection.collections = variant.select.collection;
        } else if constexpr (requires { variant.select.repo; }) {
          selection.collections = variant.select.select.collection;
          selection.repos = variant.select.repo;
        }
        return selection;
      },
      command);
}

void show_step_text(std::string_view text, ProgressUpdate::Kind kind) {
  // The hooks are copied under their lock and called after it is released.
  auto hooks = copy_board_hooks();
  if (!hooks || !hooks->progress) return;
  hooks->progress(ProgressUpdate{kind, std::string(text)});
}

}  // namespace quarrytide
