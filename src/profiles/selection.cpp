/*
 * Turns the configuration's selection into deduplicated scopes, then each scope into the
 * collections a run works on. `selection_scopes` checks the --collection names, keeps as whole
 * those that no --repo narrows, and adds one repository scope per collection each --repo name
 * belongs to. `select_collections` looks a scope's collection up again by name, so a name the
 * passed configuration lacks gives no_collection_error.
 */
#include "profiles/selection.hpp"

#include <algorithm>

namespace quarrytide {
// A name with no matching collection is never narrowed and stays whole, and repeated names are all
// kept. Example: collection A has target r, names are A and B, repositories are r. A is narrowed,
// so the result is [B].
std::vector<std::string> whole_collection_selections(const std::vector<std::string>& collection_names,
                                                     const std::vector<Collection>& collections,
                                                     const std::vector<std::string>& repository_names) {
  std::vector<std::string> whole;
  for (const auto& name : collection_names) {
    auto collection = std::find_if(collections.begin(), collections.end(),
                                   [&](const Collection& known) { return known.name() == name; });
    const bool narrowed = collection != collections.end() &&
                          std::any_of(repository_names.begin(), repository_names.end(), [&](const auto& repository) {
                            return collection->find_repository(repository) != nullptr;
                          });
    if (!narrowed) whole.push_back(name);
  }
  return whole;
}

// An empty `collection_names` means no filter; `selection_scopes` uses this as its fallback to
// every listed collection.
std::vector<std::pair<std::string, std::string>> collections_of_repository(
    const std::vector<Collection>& collections, const std::string& repository,
    const std::vector<std::string>& collection_names) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& collection : collections) {
    if (!collection.find_repository(repository)) continue;
    if (!collection_names.empty() &&
        std::find(collection_names.begin(), collection_names.end(), collection.name()) == collection_names.end()) {
      continue;
    }
    pairs.emplace_back(collection.name(), repository);
  }
  return pairs;
}

// Without a repository, every pointer stays null, which stands for the whole collection. One
// collection lacking the profile fails the whole call, with no partial result.
std::expected<std::vector<SelectedCollection>, SelectionError> select_profile_in_collections(
    std::vector<Collection> collections, const std::optional<std::string>& repository) {
  std::vector<SelectedCollection> selected;
  for (auto& collection : collections) {
    const ProfileModel* profile = nullptr;
    if (repository) {
      profile = collection.find_repository(*repository);
      if (!profile) {
        return std::unexpected(SelectionError{SelectionError::NotARepository{*repository, collection.label}});
      }
    }
    selected.push_back({std::move(collection), profile});
  }
  return selected;
}


std::expected<std::vector<SelectionScope>, SelectionError> selection_scopes(const Configuration& configuration) {
  const auto& selection = configuration.selection;
  std::vector<Collection> selected;
  for (const auto& name : selection.collections) {
    auto collection = find_collection(configuration, name);
    // An unknown name fails the whole selection. A name given twice is selected once.
    if (!collection) return std::unexpected(no_collection_error(configuration, name));
    if (std::none_of(selected.begin(), selected.end(), [&](const auto& known) { return known.name() == name; })) {
      selected.push_back(std::move(*collection));
    }
  }
  if (selection.empty()) return std::vector<SelectionScope>{{SelectionScope::All{}}};
  std::vector<std::string> selected_names;
  for (const auto& collection : selected) selected_names.push_back(collection.name());
  std::vector<SelectionScope> scopes;
  // Whole-collection scopes come first, in the given order; repository scopes follow them.
  for (auto& name : whole_collection_selections(selected_names, selected, selection.repositories)) {
    scopes.push_back({SelectionScope::WholeCollection{std::move(name)}});
  }
  const auto listed = list_collections(configuration);
  for (const auto& repository : selection.repositories) {
    // A repository of none of the selected collections is looked for in every listed one.
    auto pairs = collections_of_repository(listed, repository, selected_names);
    if (pairs.empty()) pairs = collections_of_repository(listed, repository, {});
    if (pairs.empty()) return std::unexpected(SelectionError{SelectionError::NoRepository{repository}});
    for (auto& [collection, name] : pairs) {
      SelectionScope scope{SelectionScope::OneRepository{std::move(collection), std::move(name)}};
      // Example: with `--collection A --repo r`, where r is only in B and C, A stays whole. Since
      // A does not hold r, scopes (B, r) and (C, r) are added. This find drops the same pair when
      // a --repo is repeated.
      if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end()) scopes.push_back(std::move(scope));
    }
  }
  return scopes;
}

std::expected<std::vector<SelectedCollection>, SelectionError> select_collections(const Configuration& configuration,
                                                                               const SelectionScope& scope) {
  // `All` pairs every listed collection with a null repository, the whole-collection marker.
  if (std::holds_alternative<SelectionScope::All>(scope.value)) {
    std::vector<SelectedCollection> all;
    for (auto& collection : list_collections(configuration)) all.push_back({std::move(collection), nullptr});
    return all;
  }
  const auto* whole = std::get_if<SelectionScope::WholeCollection>(&scope.value);
  const auto* one = std::get_if<SelectionScope::OneRepository>(&scope.value);
  // Once `All` is handled, only the two other alternatives remain, so exactly one of these
  // pointers is set.
  const std::string& name = whole ? whole->collection : one->collection;
  auto collection = find_collection(configuration, name);
  if (!collection) return std::unexpected(no_collection_error(configuration, name));
  std::optional<std::string> repository;
  // Only `OneRepository` passes a name. A whole collection therefore yields one entry with a null
  // repository, and a repository the collection no longer holds gives `NotARepository`.
  if (one) repository = one->repository;
  return select_profile_in_collections({std::move(*collection)}, repository);
}

}  // namespace quarrytide
