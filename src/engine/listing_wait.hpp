// What follows a write into a repository: listing it until the written snapshots appear (a
// remote repository or one on a network file system may show them late), measuring its size,
// and the one shared listing of a collection's primary during a refresh. Each runs on its
// caller's thread; waits go through the configuration's clock and end early on a stop.
#pragma once

#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/run_context.hpp"
#include "profiles/collection.hpp"
#include "rustic/cli.hpp"
#include "rustic/snapshot.hpp"
#include "rustic/stats.hpp"

namespace quarrytide {

struct Configuration;

// The waits before the first, second and third repeated listing.
inline constexpr std::chrono::seconds listing_wait_seconds[] = {std::chrono::seconds(5), std::chrono::seconds(15),
                                                                std::chrono::seconds(40)};

// Lists the repository; a remote one or one on a network file system is listed again after 5,
// 15 and 40 s (the step shows `waiting-for-listing`) until every wanted snapshot appears by its
// copy key, a stop is asked, or the third repeat. A local repository is listed once. The error
// is the first failed listing's.
[[nodiscard]] std::expected<std::vector<Snapshot>, RunnerError> wait_for_listing(const Configuration& configuration,
                                                                                const RunContext& context,
                                                                                const Repository& repository,
                                                                                std::span<const Snapshot> wanted);

// The sizes of a repository's index: the sums of its blobs' `size` (stored) and `data_size`.
struct RepoSizes {
  std::uint64_t stored = 0;
  std::uint64_t data = 0;
};
RepoSizes sum_repo_sizes(const RepoStats& stats);

// Measures the repository (`repoinfo`) and stores the sizes on its stored successful inventory,
// clearing `size_outdated`. A failure is logged as `not-measured`; nothing is returned.
void measure_repo(const Configuration& configuration, const RunContext& context, const Repository& repository);

// The collection's primary listed once through a context of its own (no live run), or the
// error's text.
[[nodiscard]] std::expected<std::vector<Snapshot>, std::string> list_primary_once(const Configuration& configuration,
                                                                                  const Collection& collection);

}  // namespace quarrytide
