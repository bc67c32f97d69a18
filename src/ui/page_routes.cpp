/*
 * Collects the router bindings of the pages: a fixed list of GET page routes, then the run action
 * and status action bindings, then the setup and folder routes. Each handler gets its own copy of
 * the shared server pointer. The page handlers share the one PageChrome built on the first call to
 * process_page_chrome.
 */
#include "ui/page_routes.hpp"

#include "sys/platform.hpp"
#include "ui/collection_page.hpp"
#include "ui/collections_page.hpp"
#include "ui/diff_page.hpp"
#include "ui/events_page.hpp"
#include "ui/find_page.hpp"
#include "ui/open_folder.hpp"
#include "ui/repository_page.hpp"
#include "ui/run_actions.hpp"
#include "ui/run_dialogs.hpp"
#include "ui/setup_measure.hpp"
#include "ui/setup_page.hpp"
#include "ui/setup_submit.hpp"
#include "ui/snapshot_download.hpp"
#include "ui/snapshot_page.hpp"
#include "ui/status_actions.hpp"
#include "web/assets.hpp"
#include "web/event_stream.hpp"

namespace quarrytide {

const PageChrome& process_page_chrome() {
  // Built on the first call only. C++ runs this initialisation once even when several threads call
  // first at the same time, and later calls return the same object.
  static const PageChrome chrome = [] {
    // An asset without a link, like an unknown computer name, becomes an empty string.
    const auto link = [](std::string_view name) { return asset_link(name).value_or(std::string()); };
    return PageChrome{.host = sys::platform().computer_name().value_or(std::string()),
                      .assets = {.logo_svg = link("logo.svg"),
                                 .icon_png = link("icon.png"),
                                 .manifest = link("manifest.webmanifest"),
                                 .style_css = link("style.css"),
                                 .htmx_js = link("htmx.min.js"),
                                 .sse_js = link("hx-sse.min.js"),
                                 .app_js = link("app.js"),
                                 .light_color = css_tokens().light,
                                 .dark_color = css_tokens().dark}};
  }();
  return chrome;
}

// RouteKind::Setup is bound twice, for GET and for POST, and the two are told apart by method.
// commands is moved into the setup POST handler, the last use of it.
std::vector<RouteBinding> page_route_bindings(std::shared_ptr<ServerContext> server,
                                              std::shared_ptr<const CommandNames> commands) {
  // Collection and Run share one handler. The events route renders through render_page_for_events
  // instead of taking the chrome, and the download route takes neither.
  std::vector<RouteBinding> bindings{{RouteKind::Collections, "GET", collections_page_handler(server, process_page_chrome())},
          // One collection, without and with a selected run.
          {RouteKind::Collection, "GET", collection_page_handler(server, process_page_chrome())},
          {RouteKind::Run, "GET", collection_page_handler(server, process_page_chrome())},
          {RouteKind::Repo, "GET", repository_page_handler(server, process_page_chrome())},
          {RouteKind::NewRun, "GET", new_run_form_handler(server, process_page_chrome())},
          {RouteKind::Setup, "GET", setup_page_handler(server, process_page_chrome())},
          {RouteKind::Events, "GET", events_handler(server, render_page_for_events)},
          // Browsing a repository's snapshots.
          {RouteKind::Snapshot, "GET", snapshot_page_handler(server, process_page_chrome())},
          {RouteKind::Find, "GET", find_handler(server, process_page_chrome())},
          {RouteKind::SnapshotDiff, "GET", diff_page_handler(server, process_page_chrome())},
          {RouteKind::SnapshotDownload, "GET", download_handler(server)}};
  // Starting and stopping runs.
  for (auto& binding : run_action_bindings(server)) bindings.push_back(std::move(binding));
  // Refresh, notification and dismissal actions.
  for (auto& binding : status_action_bindings(server)) bindings.push_back(std::move(binding));
  // The setup form's submission, its measurements, and the folders shown on the desktop.
  bindings.insert(bindings.end(),
                  {{RouteKind::Setup, "POST", setup_post(server, std::move(commands))},
                   {RouteKind::SetupSize, "GET", folder_size_handler()},
                   {RouteKind::SetupFree, "GET", free_space_handler(server)},
                   {RouteKind::SetupNames, "GET", setup_names_get(server)},
                   {RouteKind::SetupFolder, "POST", open_profiles_folder_post(server)},
                   {RouteKind::CollectionFolder, "POST", open_folder_post(server)}});
  return bindings;
}

}  // namespace quarrytide
