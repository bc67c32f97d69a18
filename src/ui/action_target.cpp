/*
 * Turns an action route's `collection` and `repo` parameters into a selection scope and checks it
 * against the current configuration snapshot. notice_subject names that scope for the user's
 * notices.
 */
#include "ui/action_target.hpp"

#include <type_traits>
#include <utility>

#include "base/i18n.hpp"
#include "profiles/collection.hpp"
#include "profiles/selection.hpp"
#include "server/server_context.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

std::expected<ActionTarget, WebResponse> run_web_action(const ServerContext& server, const WebRequest& request) {
  const auto collection = request.parameter("collection");
  const auto repo = request.parameter("repo");
  ActionTarget target{SelectionScope::All{}};
  // A `repo` without a `collection` is ignored, and the target stays every collection.
  if (collection && repo) {
    target.value = SelectionScope::OneRepository{std::string(*collection), std::string(*repo)};
  } else if (collection) {
    target.value = SelectionScope::WholeCollection{std::string(*collection)};
  }
  const auto configuration = configuration_snapshot(server);
  // With no configuration loaded, the target is returned unchecked.
  if (!configuration) return target;
  if (auto selected = select_collections(*configuration, target); !selected) {
    return std::unexpected(
        web_error_response(web_error::NotFound{Missing{MissingKind::Text, to_text(selected.error())}}));
  }
  return target;
}

std::string notice_subject(const ServerContext& server, const ActionTarget& target) {
  return std::visit(
      [&](const auto& scope) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(scope)>, SelectionScope::All>) {
          return message_text("label-every-collection");
        } else {
          // The name is looked up in a fresh snapshot; when it is not found, the route's own text
          // is used.
          if (const auto configuration = configuration_snapshot(server)) {
            if (auto known = find_collection(*configuration, scope.collection)) return known->name();
          }
          return scope.collection;
        }
      },
      target.value);
}

}  // namespace quarrytide
