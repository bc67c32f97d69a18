#include "profiles/selection.hpp"

#include <algorithm>

namespace quarrytide {
namespace {

bool holds_any(const Collection& collection, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [&](const auto& name) { return collection.find_repository(name) != nullptr; });
}

// The selected collections that no selected repository narrows.
std::vector<SelectionScope> whole_collection_selections(const std::vector<Collection>& selected,
                                                        const std::vector<std::string>& repositories) {
  std::vector<SelectionScope> scopes;
  for (const auto& collection : selected) {
    if (!holds_any(collection, repositories)) {
      scopes.push_back({SelectionScope::WholeCollection{collection.name()}});
    }
  }
  return scopes;
}

// The collections that `repository` belongs to: among the selected ones when one of them holds
// it, else among every listed collection.
std::expected<std::vector<SelectionScope>, SelectionError> collections_of_repository(
    const Configuration& configuration, const std::vector<Collection>& selected, const std::string& repository) {
  bool in_selected = std::any_of(selected.begin(), selected.end(),
                                 [&](const auto& collection) { return collection.find_repository(repository); });
  auto considered = in_selected ? selected : list_collections(configuration);
  std::sort(considered.begin(), considered.end(), [](const auto& a, const auto& b) { return a.name() < b.name(); });
  std::vector<SelectionScope> scopes;
  for (const auto& collection : considered) {
    if (collection.find_repository(repository)) {
      scopes.push_back({SelectionScope::OneRepository{collection.name(), repository}});
    }
  }
  if (scopes.empty()) return std::unexpected(SelectionError{SelectionError::NoRepository{repository}});
  return scopes;
}

}  // namespace

std::expected<std::vector<SelectionScope>, SelectionError> selection_scopes(const Configuration& configuration) {
  const auto& selection = configuration.selection;
  std::vector<Collection> selected;
  for (const auto& name : selection.collections) {
    auto collection = find_collection(configuration, name);
    if (!collection) return std::unexpected(no_collection_error(configuration, name));
    if (std::none_of(selected.begin(), selected.end(), [&](const auto& known) { return known.name() == name; })) {
      selected.push_back(std::move(*collection));
    }
  }
  if (selection.empty()) return std::vector<SelectionScope>{{SelectionScope::All{}}};
  auto scopes = whole_collection_selections(selected, selection.repositories);
  for (const auto& repository : selection.repositories) {
    auto more = collections_of_repository(configuration, selected, repository);
    if (!more) return std::unexpected(more.error());
    for (auto& scope : *more) {
      if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end()) {
        scopes.push_back(std::move(scope));
      }
    }
  }
  return scopes;
}

std::expected<std::vector<SelectedCollection>, SelectionError> select_collections(const Configuration& configuration,
                                                                               const SelectionScope& scope) {
  if (std::holds_alternative<SelectionScope::All>(scope.value)) {
    std::vector<SelectedCollection> all;
    for (auto& collection : list_collections(configuration)) all.push_back({std::move(collection), nullptr});
    return all;
  }
  const auto* whole = std::get_if<SelectionScope::WholeCollection>(&scope.value);
  const auto* one = std::get_if<SelectionScope::OneRepository>(&scope.value);
  const std::string& name = whole ? whole->collection : one->collection;
  auto collection = find_collection(configuration, name);
  if (!collection) return std::unexpected(no_collection_error(configuration, name));
  const ProfileModel* repository = nullptr;
  if (one) {
    repository = collection->find_repository(one->repository);
    if (!repository) {
      return std::unexpected(SelectionError{SelectionError::NotARepository{one->repository, collection->label}});
    }
  }
  return std::vector<SelectedCollection>{{std::move(*collection), repository}};
}

}  // namespace quarrytide
