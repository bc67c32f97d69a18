// What the repository page shows: where one repository of a collection lives, its status, and
// its stored snapshots, newest first, with when its status next reads differently with time alone. Loading the page starts a listing of the repository when
// none is stored and none runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/browse_lists.hpp"
#include "ui/repository_rows.hpp"

namespace quarrytide {

struct ServerContext;

struct SnapshotRow {
  std::uint64_t size = 0;   // bytes processed; 0 without summary
  std::uint64_t added = 0;  // new data packed; 0 without summary
  std::string id;
  std::string short_id;  // the first 8 characters
  std::string time;      // local, to the minute
  std::string host;
  std::string paths;  // joined by ", "
  std::string files;  // "0" without summary
};

struct RepositoryPage {
  std::optional<RepositoryRow> repo_row;
  std::string collection;
  std::string collection_label;
  std::string repository;
  std::vector<SnapshotRow> snapshots;  // the window's rows of the snapshots newest first
  RowWindow window;
  std::optional<std::string> listing_error;
  bool listing_now = false;
  std::optional<Timestamp> changes_at;  // the `changes_at` of the collection's health
};

// None when the collection does not exist or the repository is neither its primary nor one of
// its copy targets. The snapshots are the page of rows from row `from` on.
std::optional<RepositoryPage> load_repository_page_model(ServerContext& server, std::string_view collection,
                                                         std::string_view repository, std::size_t from = 0);

}  // namespace quarrytide
