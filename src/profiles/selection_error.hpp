// `SelectionError`: why a user's selection of collections and repositories names nothing that
// the loaded configuration holds. Each variant's text is the catalog message
// `engine-error-<variant>` formatted with its fields; the run engine's `SelectionError` holds the
// same variants at their places among its own.
#pragma once

#include <string>
#include <variant>

namespace quarrytide {

struct SelectionError {
  // A name that is not a collection; `known` lists the collections, joined with ", ".
  struct NoCollection {
    std::string name;
    std::string known;
    friend bool operator==(const NoCollection&, const NoCollection&) = default;
  };
  // No collection at all; `dirs` is the text of the profile folders searched.
  struct NoCollections {
    std::string dirs;
    friend bool operator==(const NoCollections&, const NoCollections&) = default;
  };
  // A repository name that no selected collection uses.
  struct NoRepository {
    std::string name;
    friend bool operator==(const NoRepository&, const NoRepository&) = default;
  };
  // A name that is neither the collection's own profile nor one of its loaded copy targets.
  struct NotARepository {
    std::string name;
    std::string collection;
    friend bool operator==(const NotARepository&, const NotARepository&) = default;
  };

  // A named profile whose file could not be used; `error` says why, as the listing of the
  // collections shows it.
  struct ProfileUnusable {
    std::string name;
    std::string error;
    friend bool operator==(const ProfileUnusable&, const ProfileUnusable&) = default;
  };

  // A copy target named as a collection; `collections` are those that copy to it, joined with ", "
  // (`collection` the first).
  struct CopyTarget {
    std::string name;
    std::string collection;
    std::string collections;
    friend bool operator==(const CopyTarget&, const CopyTarget&) = default;
  };

  std::variant<NoCollection, NoCollections, NoRepository, NotARepository, ProfileUnusable, CopyTarget> reason;

  template <typename T>
  const T* get() const { return std::get_if<T>(&reason); }
};

// The error's text in the current language.
std::string to_text(const SelectionError& error);

}  // namespace quarrytide
