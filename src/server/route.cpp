/*
 * Holds the route table as a constexpr array indexed by `RouteKind`, checked at compile time, and
 * turns a `Route` into its path segments, router template and percent-encoded link. `route_row`
 * indexes the array directly by the kind's number, which the static_assert makes sound.
 * `route_segments` walks the row's path text, and `page_link_path` rebuilds the link from those
 * segments with each parameter value encoded.
 */
#include "server/route.hpp"

#include <string>

#include "base/percent_encoding.hpp"

namespace quarrytide {

namespace {

// Method lists shared by the rows; each row's span views one of these arrays, which live at
// namespace scope for the whole program.
constexpr std::string_view get_only[] = {"GET"};
constexpr std::string_view post_only[] = {"POST"};
constexpr std::string_view delete_only[] = {"DELETE"};
constexpr std::string_view get_post[] = {"GET", "POST"};
constexpr std::string_view get_delete[] = {"GET", "DELETE"};
constexpr std::string_view post_delete[] = {"POST", "DELETE"};

// The table's own names stay in its namespace: the sources of a folder are compiled together.
namespace route_table {
using enum RouteKind;
constexpr auto metrics = RouteGroup::Metrics;
constexpr auto admin = RouteGroup::Admin;
constexpr auto everyone = RouteGroup::Public;

constexpr RouteRow rows[] = {
    {Collections, "/", admin, get_only},
    {Health, "/health", everyone, get_only},
    {Metrics, "/metrics", metrics, get_only},
    {Status, "/status", metrics, get_only},
    {Login, "/login", everyone, get_post},
    {Logout, "/logout", admin, post_only},
    {Events, "/events", admin, get_only},
    {Asset, "/assets/{file}", everyone, get_only},
    {Setup, "/setup", admin, get_post},
    {SetupNotifications, "/setup/notifications", admin, post_only},
    {SetupFree, "/setup/free", admin, get_only},
    {SetupSize, "/setup/size", admin, get_only},
    {SetupNames, "/setup/names", admin, get_only},
    {SetupFolder, "/setup/folder", admin, post_only},
    {Runs, "/runs", admin, post_only},
    {Refresh, "/refresh", admin, post_only},
    {StateNotice, "/state-notice", admin, delete_only},
    {Collection, "/collections/{collection}", admin, get_only},
    {CollectionRuns, "/collections/{collection}/runs", admin, post_delete},
    {NewRun, "/collections/{collection}/runs/new", admin, get_only},
    {Run, "/collections/{collection}/runs/{id}", admin, get_delete},
    {Step, "/collections/{collection}/runs/{id}/steps/{step}", admin, delete_only},
    {CollectionRefresh, "/collections/{collection}/refresh", admin, post_only},
    {CollectionFolder, "/collections/{collection}/folder", admin, post_only},
    {Failure, "/collections/{collection}/failures/{key}", admin, delete_only},
    {CollectionNotifications, "/collections/{collection}/notifications", admin, post_only},
    {Repo, "/collections/{collection}/repos/{repo}", admin, get_only},
    {RepoRuns, "/collections/{collection}/repos/{repo}/runs", admin, post_only},
    {RepoRefresh, "/collections/{collection}/repos/{repo}/refresh", admin, post_only},
    {Find, "/collections/{collection}/repos/{repo}/find", admin, get_only},
    {Snapshot, "/collections/{collection}/repos/{repo}/snapshots/{id}", admin, get_only},
    {SnapshotDownload, "/collections/{collection}/repos/{repo}/snapshots/{id}/download", admin, get_only},
    {SnapshotDiff, "/collections/{collection}/repos/{repo}/snapshots/{id}/diff", admin, get_only},
};
}  // namespace route_table
using route_table::rows;

// True only when row i has kind i for every i and the last kind, SnapshotDiff, is the table's last
// row; a row that is out of place or missing fails the build.
constexpr bool rows_follow_kinds() {
  for (std::size_t index = 0; index < std::size(rows); ++index) {
    if (static_cast<std::size_t>(rows[index].kind) != index) return false;
  }
  return static_cast<std::size_t>(RouteKind::SnapshotDiff) + 1 == std::size(rows);
}
static_assert(rows_follow_kinds(), "one row per route kind, in the kinds' order");

bool is_snapshot_route(RouteKind kind) {
  return kind == RouteKind::Snapshot || kind == RouteKind::SnapshotDownload || kind == RouteKind::SnapshotDiff;
}

// The value of the route's parameter `name`.
std::string parameter_value(const Route& route, std::string_view name) {
  if (name == "collection") return std::string(route.collection);
  if (name == "repo") return std::string(route.repo);
  if (name == "key") return std::string(route.key);
  if (name == "file") return std::string(route.file);
  if (name == "step") return std::to_string(route.step);
  // Run and snapshot routes both name their parameter "id", so the kind decides which field fills
  // it: Run with run_id 42 gives "42", while Snapshot gives the snapshot view as it is.
  if (name == "id") return is_snapshot_route(route.kind) ? std::string(route.snapshot) : std::to_string(route.run_id);
  // A name that is not listed yields an empty value.
  return {};
}

}  // namespace

std::span<const RouteRow> route_rows() { return rows; }

const RouteRow& route_row(RouteKind kind) { return rows[static_cast<std::size_t>(kind)]; }

std::vector<RouteSegment> route_segments(const Route& route) {
  std::vector<RouteSegment> segments;
  std::string_view rest = route_row(route.kind).path;
  // Each pass drops the leading '/' and takes the text up to the next '/' or the end. For
  // "/collections/{collection}" the passes give "collections", then "{collection}"; "/" alone has
  // size 1, so it gives no segments.
  while (rest.size() > 1) {
    rest.remove_prefix(1);
    const std::string_view text = rest.substr(0, rest.find('/'));
    rest.remove_prefix(text.size());
    if (text.starts_with('{')) {
      // Strips the braces, so "{repo}" becomes "repo"; the name views the table's static text.
      const std::string_view name = text.substr(1, text.size() - 2);
      segments.push_back({name, true, parameter_value(route, name)});
    } else {
      segments.push_back({text, false, {}});
    }
  }
  return segments;
}

std::string route_template(const Route& route) { return std::string(route_row(route.kind).path); }

std::string page_link_path(const Route& route) {
  std::string text;
  for (const auto& segment : route_segments(route)) {
    text += '/';
    if (segment.is_parameter) {
      append_percent_encoded(text, segment.value, Slashes::Encoded);
    } else {
      text += segment.word;
    }
  }
  // Only a route without segments leaves the text empty, and it links as "/".
  return text.empty() ? "/" : text;
}

}  // namespace quarrytide
