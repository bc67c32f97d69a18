#include "engine/listing_wait.hpp"

#include "profiles/configuration.hpp"

namespace quarrytide {

std::expected<std::vector<Snapshot>, RunnerError> wait_for_listing(const Configuration&, const RunContext&,
                                                                  const Repository&, std::span<const Snapshot>) {
  return std::unexpected(RunnerError{RusticError{RusticError::NoStatus{}}});
}

RepoSizes sum_repo_sizes(const RepoStats&) { return {}; }

void measure_repo(const Configuration&, const RunContext&, const Repository&) {}

std::expected<std::vector<Snapshot>, std::string> list_primary_once(const Configuration&, const Collection&) {
  return std::unexpected(std::string("not listed"));
}

}  // namespace quarrytide
