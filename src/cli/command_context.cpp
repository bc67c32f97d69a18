/*
 * Reads which collections and repositories a command selects. Backup has only collections; any
 * command whose selection has a `repo` has both. Every other command selects nothing.
 */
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

}  // namespace quarrytide
