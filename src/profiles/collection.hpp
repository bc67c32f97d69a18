// The collection view of a loaded configuration: a collection is a profile with a repository and
// something to back up; its own profile is the primary, and the profiles its `copy_targets` name
// receive copies. A `Collection` points into the `Configuration` it was made from and must not
// outlive it. Also the kinds under which the collections listing shows every profile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/configuration.hpp"
#include "profiles/selection_error.hpp"

namespace quarrytide {

// The repository facet of a loaded profile.
struct Repository {
  const ProfileModel* profile = nullptr;

  const std::string& profile_name() const { return profile->name; }
  const std::optional<std::string>& location() const { return profile->location; }
  const std::string& repository_key() const { return profile->repository_key; }
  const std::optional<std::filesystem::path>& local_path() const { return profile->local_path; }
  bool has_password() const { return profile->has_password; }
};

struct Collection {
  std::vector<const ProfileModel*> targets;  // the loaded copy targets, in `copy_targets` order
  std::vector<std::string> missing_targets;  // the names of the others, in order
  const ProfileModel* profile = nullptr;     // the collection's own profile: the primary
  std::string label;                         // `collection_family_prefix`; also selects it

  const std::string& name() const { return profile->name; }
  Repository primary() const { return {profile}; }
  // The primary first, then the loaded targets.
  std::vector<Repository> repositories() const;
  // Whether `name` is the collection's own profile or one of its loaded targets.
  const ProfileModel* find_repository(std::string_view name) const;
};

// How the collections listing groups a profile. The value orders the groups; each has a heading
// in the catalog (`collections-kind-…`).
enum class ProfileKind : std::uint8_t {
  BackupProfile = 0,
  CopyTarget = 1,
  Inherited = 2,
  Unused = 3,
  Invalid = 4,
};

// The kind of a loaded profile, the first rule that holds winning: a collection, a copy target
// of a loaded collection, a profile without usable sources, one that another profile uses, any
// other. A profile that failed to load (a problem) is `Invalid`.
ProfileKind profile_kind(const Configuration& configuration, const ProfileModel& profile);

// The heading of a kind's group in the listing.
std::string display_profile_kind(ProfileKind kind);

// The collection of a collection profile.
Collection make_collection(const Configuration& configuration, const ProfileModel& profile);

// The collections that the selection names (every one without a selection), in name order.
std::vector<Collection> list_collections(const Configuration& configuration);

// The listed collection of exactly that own name.
[[nodiscard]] std::optional<Collection> find_collection(const Configuration& configuration, std::string_view name);

// The found collection's label, else the name itself.
std::string collection_label(const Configuration& configuration, std::string_view name);

// The error for a name that is no collection: `NoCollection` listing the loaded collections, or
// `NoCollections` naming the profile folders when there is none.
SelectionError no_collection_error(const Configuration& configuration, std::string_view name);

// The other loaded collections whose notification addresses are the same as `urls` (both unset
// counting as the same), in name order.
std::vector<Collection> collection_notify_urls(const Configuration& configuration, std::string_view collection,
                                               const std::optional<std::string>& urls);

}  // namespace quarrytide
