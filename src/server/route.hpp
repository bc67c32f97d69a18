// The web UI's pages and endpoints: one row of the route table each (its path, access group and
// methods), so that every route's facts sit in one place: the router serves the table and binds
// one handler to each method of a row, and pages, redirects, the tray and the status model their
// links from the paths. A `Route` is a small value made on the spot; its texts are views that
// must outlive it. Links never carry the request's base path: callers put it in front.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarrytide {

// Numbered in declaration order, which is the order of the route table's rows; the paths are
// the table's.
enum class RouteKind : std::uint8_t {
  Collections,
  Health,
  Metrics,
  Status,
  Login,
  Logout,
  Events,
  Asset,
  Setup,
  SetupNotifications,
  SetupFree,
  SetupSize,
  SetupNames,
  SetupFolder,
  Runs,
  Refresh,
  StateNotice,
  Collection,
  CollectionRuns,
  NewRun,
  Run,
  Step,
  CollectionRefresh,
  CollectionFolder,
  Failure,
  CollectionNotifications,
  Repo,
  RepoRuns,
  RepoRefresh,
  Find,
  Snapshot,
  SnapshotDownload,
  SnapshotDiff,
};

// Who may reach a route: those logged in for the metrics, those logged in, or everyone.
enum class RouteGroup : std::uint8_t { Metrics, Admin, Public };

// One row of the route table. The path is "/" or "/word" and "/{name}" per segment; a run's id
// and a snapshot's id are both "{id}". A route with GET also answers HEAD.
struct RouteRow {
  RouteKind kind = RouteKind::Collections;
  std::string_view path;
  RouteGroup group = RouteGroup::Public;
  std::span<const std::string_view> methods;
};

// Every route once, in `RouteKind` order.
std::span<const RouteRow> route_rows();

// The row of `kind`.
const RouteRow& route_row(RouteKind kind);

// A route and its parameters; only those its path has are read.
struct Route {
  RouteKind kind = RouteKind::Collections;
  std::string_view collection;
  std::string_view repo;
  std::string_view key;       // a failure's key
  std::string_view file;      // an asset's file name
  std::string_view snapshot;  // a snapshot's id
  std::int64_t run_id = 0;
  std::uint64_t step = 0;
};

// One element of a route's path: a fixed word, or a parameter with its name and value (a run id
// as signed decimal text, a step index as unsigned decimal text, other values as given).
struct RouteSegment {
  std::string_view word;  // the fixed word, or the parameter's name
  bool is_parameter = false;
  std::string value;
};

// The route's segments in path order; none for `Collections`.
std::vector<RouteSegment> route_segments(const Route& route);

// The path template for the router: the row's path.
std::string route_template(const Route& route);

// The route's link: "/word" or "/" and the percent-encoded value per segment; "/" without
// segments. Every byte of a value other than an ASCII letter, digit, "-", ".", "_" or "~" becomes
// "%" and two upper-case hexadecimal digits, so a value never spans segments.
std::string page_link_path(const Route& route);

}  // namespace quarrytide
