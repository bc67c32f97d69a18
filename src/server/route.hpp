// The web UI's pages and endpoints, one `Route` value each, so that every path is spelled in one
// place: the router takes its templates from here, and pages, redirects, the tray and the status
// model their links. A `Route` is a small value made on the spot; its texts are views that must
// outlive it. Links never carry the request's base path: callers put it in front.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarrytide {

// Numbered in declaration order.
enum class RouteKind : std::uint8_t {
  Collections,              // /
  Health,                   // /health
  Metrics,                  // /metrics
  Status,                   // /status
  Login,                    // /login
  Logout,                   // /logout
  Events,                   // /events
  Asset,                    // /assets/{file}
  Setup,                    // /setup
  SetupNotifications,       // /setup/notifications
  SetupFree,                // /setup/free
  SetupSize,                // /setup/size
  SetupFolder,              // /setup/folder
  Runs,                     // /runs
  Refresh,                  // /refresh
  Collection,               // /collections/{collection}
  CollectionRuns,           // /collections/{collection}/runs
  NewRun,                   // /collections/{collection}/runs/new
  Run,                      // /collections/{collection}/runs/{id}
  Step,                     // /collections/{collection}/runs/{id}/steps/{step}
  CollectionRefresh,        // /collections/{collection}/refresh
  CollectionFolder,         // /collections/{collection}/folder
  Failure,                  // /collections/{collection}/failures/{key}
  CollectionNotifications,  // /collections/{collection}/notifications
  Repo,                     // /collections/{collection}/repos/{repo}
  RepoRuns,                 // /collections/{collection}/repos/{repo}/runs
  RepoRefresh,              // /collections/{collection}/repos/{repo}/refresh
  Find,                     // /collections/{collection}/repos/{repo}/find
  Snapshot,                 // /collections/{collection}/repos/{repo}/snapshots/{id}
  SnapshotDownload,         // /collections/{collection}/repos/{repo}/snapshots/{id}/download
  SnapshotDiff,             // /collections/{collection}/repos/{repo}/snapshots/{id}/diff
};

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

// The path template for the router: "/word" or "/{name}" per segment; "/" without segments.
std::string route_template(const Route& route);

// The route's link: "/word" or "/" and the percent-encoded value per segment; "/" without
// segments. Every byte of a value other than an ASCII letter, digit, "-", ".", "_" or "~" becomes
// "%" and two upper-case hexadecimal digits, so a value never spans segments.
std::string page_link_path(const Route& route);

}  // namespace quarrytide
