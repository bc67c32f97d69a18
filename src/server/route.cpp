#include "server/route.hpp"

#include <string>

#include "base/percent_encoding.hpp"

namespace quarrytide {

namespace {

RouteSegment word(std::string_view text) { return {text, false, {}}; }
RouteSegment parameter(std::string_view name, std::string value) { return {name, true, std::move(value)}; }

std::vector<RouteSegment> collection_segments(const Route& route) {
  return {word("collections"), parameter("collection", std::string(route.collection))};
}

std::vector<RouteSegment> run_segments(const Route& route) {
  auto segments = collection_segments(route);
  segments.push_back(word("runs"));
  segments.push_back(parameter("id", std::to_string(route.run_id)));
  return segments;
}

std::vector<RouteSegment> repo_segments(const Route& route) {
  auto segments = collection_segments(route);
  segments.push_back(word("repos"));
  segments.push_back(parameter("repo", std::string(route.repo)));
  return segments;
}

std::vector<RouteSegment> snapshot_segments(const Route& route) {
  auto segments = repo_segments(route);
  segments.push_back(word("snapshots"));
  segments.push_back(parameter("id", std::string(route.snapshot)));
  return segments;
}

std::vector<RouteSegment> with(std::vector<RouteSegment> segments, std::string_view last) {
  segments.push_back(word(last));
  return segments;
}

}  // namespace

std::vector<RouteSegment> route_segments(const Route& route) {
  switch (route.kind) {
    case RouteKind::Collections: return {};
    case RouteKind::Health: return {word("health")};
    case RouteKind::Metrics: return {word("metrics")};
    case RouteKind::Status: return {word("status")};
    case RouteKind::Login: return {word("login")};
    case RouteKind::Logout: return {word("logout")};
    case RouteKind::Events: return {word("events")};
    case RouteKind::Asset: return {word("assets"), parameter("file", std::string(route.file))};
    case RouteKind::Setup: return {word("setup")};
    case RouteKind::SetupNotifications: return {word("setup"), word("notifications")};
    case RouteKind::SetupFree: return {word("setup"), word("free")};
    case RouteKind::SetupSize: return {word("setup"), word("size")};
    case RouteKind::SetupFolder: return {word("setup"), word("folder")};
    case RouteKind::Runs: return {word("runs")};
    case RouteKind::Refresh: return {word("refresh")};
    case RouteKind::Collection: return collection_segments(route);
    case RouteKind::CollectionRuns: return with(collection_segments(route), "runs");
    case RouteKind::NewRun: return with(with(collection_segments(route), "runs"), "new");
    case RouteKind::Run: return run_segments(route);
    case RouteKind::Step: {
      auto segments = with(run_segments(route), "steps");
      segments.push_back(parameter("step", std::to_string(route.step)));
      return segments;
    }
    case RouteKind::CollectionRefresh: return with(collection_segments(route), "refresh");
    case RouteKind::CollectionFolder: return with(collection_segments(route), "folder");
    case RouteKind::Failure: {
      auto segments = with(collection_segments(route), "failures");
      segments.push_back(parameter("key", std::string(route.key)));
      return segments;
    }
    case RouteKind::CollectionNotifications: return with(collection_segments(route), "notifications");
    case RouteKind::Repo: return repo_segments(route);
    case RouteKind::RepoRuns: return with(repo_segments(route), "runs");
    case RouteKind::RepoRefresh: return with(repo_segments(route), "refresh");
    case RouteKind::Find: return with(repo_segments(route), "find");
    case RouteKind::Snapshot: return snapshot_segments(route);
    case RouteKind::SnapshotDownload: return with(snapshot_segments(route), "download");
    case RouteKind::SnapshotDiff: return with(snapshot_segments(route), "diff");
  }
  return {};
}

std::string route_template(const Route& route) {
  std::string text;
  for (const auto& segment : route_segments(route)) {
    text += '/';
    if (segment.is_parameter) {
      text += '{';
      text += segment.word;
      text += '}';
    } else {
      text += segment.word;
    }
  }
  return text.empty() ? "/" : text;
}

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
  return text.empty() ? "/" : text;
}

}  // namespace quarrytide
