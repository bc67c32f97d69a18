/*
 * Renders a SelectionError by visiting its variant. Each alternative has its own overload, which
 * names the catalog message and maps the alternative's fields to that message's named arguments.
 */
#include "profiles/selection_error.hpp"

#include "base/i18n.hpp"

namespace quarrytide {
namespace {

// std::visit needs an overload for every alternative, so adding a variant to SelectionError fails
// to compile until an overload is added here. The argument keys are the placeholder names the
// messages receive.
struct SelectionErrorText {
  std::string operator()(const SelectionError::NoCollection& error) const {
    return message_text_with_args("engine-error-no-collection", {{"name", error.name}, {"known", error.known}});
  }
  std::string operator()(const SelectionError::NoCollections& error) const {
    return message_text_with_args("engine-error-no-collections", {{"dirs", error.dirs}});
  }
  std::string operator()(const SelectionError::NoRepository& error) const {
    return message_text_with_args("engine-error-no-repository", {{"name", error.name}});
  }
  std::string operator()(const SelectionError::NotARepository& error) const {
    return message_text_with_args("engine-error-not-a-repository",
                                  {{"name", error.name}, {"collection", error.collection}});
  }
  std::string operator()(const SelectionError::ProfileUnusable& error) const {
    return message_text_with_args("engine-error-profile-unusable", {{"name", error.name}, {"error", error.error}});
  }
  std::string operator()(const SelectionError::CopyTarget& error) const {
    return message_text_with_args(
        "engine-error-copy-target",
        {{"name", error.name}, {"collection", error.collection}, {"collections", error.collections}});
  }
};

}  // namespace

std::string to_text(const SelectionError& error) { return std::visit(SelectionErrorText{}, error.reason); }

}  // namespace quarrytide
