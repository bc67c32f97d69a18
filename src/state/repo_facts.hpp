// Facts about repositories and sources that are costly or impossible to learn again when they
// are needed: the id that rustic reports for each repository location, and the paths under which
// the snapshots of a hooked source record it. Readers never fail (nothing recorded, an unreadable
// value and a store failure all answer nothing); writers return their errors, which every caller
// may ignore, since the fact is learned again later. No function here bumps a change counter.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/state_store.hpp"

namespace quarrytide {

// `location` is the repository's location in the form the collection model compares.
[[nodiscard]] std::optional<std::string> read_repo_ids(const StateStore& store, std::string_view location);
// Stores the id, or without one removes the location's record (a missing one is no error).
[[nodiscard]] std::expected<void, StateError> record_repo_id(const StateStore& store, std::string_view location,
                                                             const std::optional<std::string>& id);

// Keyed by the collection and the source's configured paths, in their order and spelling.
[[nodiscard]] std::optional<std::vector<std::string>> read_hooked_paths(const StateStore& store, std::string_view collection,
                                                          std::span<const std::string> configured);
[[nodiscard]] std::expected<void, StateError> record_hooked_paths(const StateStore& store,
                                                                  std::string_view collection,
                                                                  std::span<const std::string> configured,
                                                                  std::span<const std::string> recorded);

// The compact JSON array of the texts (`["C:\\Data"]`); `Unwritable` for a text that is not UTF-8.
[[nodiscard]] std::expected<std::string, StateError> write_path_list(std::span<const std::string> paths);

}  // namespace quarrytide
