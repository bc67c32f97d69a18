// How a user's selection (`--all`, `--collection`, `--repo`, or a collection and repository
// chosen in the web UI) becomes scopes and then the collections a run works on. Pure functions
// of a loaded `Configuration`; the results point into it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "profiles/collection.hpp"
#include "profiles/selection_error.hpp"

namespace quarrytide {

// What one run covers: every collection, one whole collection, or one repository (the
// collection's own profile or a copy target) of one collection.
struct SelectionScope {
  struct All {
    friend bool operator==(const All&, const All&) = default;
  };
  struct WholeCollection {
    std::string collection;
    friend bool operator==(const WholeCollection&, const WholeCollection&) = default;
  };
  struct OneRepository {
    std::string collection;
    std::string repository;
    friend bool operator==(const OneRepository&, const OneRepository&) = default;
  };
  std::variant<All, WholeCollection, OneRepository> value;
  friend bool operator==(const SelectionScope&, const SelectionScope&) = default;
};

// The scopes of the configuration's selection: all without one; else a scope per selected
// collection (unless a selected repository of it narrows it), then one per collection that a
// selected repository belongs to. An unknown collection is `no_collection_error`; a repository
// of no collection is `NoRepository`.
[[nodiscard]] std::expected<std::vector<SelectionScope>, SelectionError> selection_scopes(
    const Configuration& configuration);

// A collection chosen by a scope, with the repository the scope names, if any.
struct SelectedCollection {
  Collection collection;
  const ProfileModel* repository = nullptr;
};

// The collections of a scope. An unknown collection is `no_collection_error`; a repository that
// is not the collection's own profile nor a loaded target is `NotARepository`.
[[nodiscard]] std::expected<std::vector<SelectedCollection>, SelectionError> select_collections(
    const Configuration& configuration, const SelectionScope& scope);

// The `--collection` names, in the order given, that the caller selects whole: those for which no
// `--repo` name is the collection's own name or one of its loaded targets. Names of no given
// collection are kept.
std::vector<std::string> whole_collection_selections(const std::vector<std::string>& collection_names,
                                                     const std::vector<Collection>& collections,
                                                     const std::vector<std::string>& repository_names);

// The (collection, repository) pairs, in the collections' order, of each collection that has
// `repository` as its own name or one of its loaded targets and, when `collection_names` is not
// empty, is named there.
std::vector<std::pair<std::string, std::string>> collections_of_repository(
    const std::vector<Collection>& collections, const std::string& repository,
    const std::vector<std::string>& collection_names);

// Each collection, in order, with its profile of the name `repository` when one is given; the
// first collection without such a profile fails with `NotARepository`.
[[nodiscard]] std::expected<std::vector<SelectedCollection>, SelectionError> select_profile_in_collections(
    std::vector<Collection> collections, const std::optional<std::string>& repository);

}  // namespace quarrytide
