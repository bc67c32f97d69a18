#include "engine/listing_workers.hpp"

#include "profiles/configuration.hpp"

namespace quarrytide {

PrimaryListing::PrimaryListing(const Configuration& configuration, const Collection& collection)
    : configuration_(configuration), collection_(collection) {}

const std::expected<std::vector<Snapshot>, std::string>& PrimaryListing::get() {
  std::call_once(once_, [this] { value_ = std::unexpected(std::string("not listed")); });
  return *value_;
}

std::vector<Collection> find_repositories_to_list(const Configuration&) { return {}; }
void run_missing_listings(const Configuration&) {}
void refresh_listing_spawner(const Configuration&, const Collection&, const std::vector<Repository>&,
                             const OnListed*) {}
void refresh_listing_worker(const Configuration&, const Collection&, PrimaryListing&, const OnListed*,
                            const Repository&) {}

}  // namespace quarrytide
