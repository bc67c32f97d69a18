/*
 * Renders one collection's page from a CollectionPageModel. Each issue, source, repository, step
 * and rustic call becomes a RenderValues entry, and render_collection_page gathers them with the
 * page's links and button states before one template render. Every age shown lowers a shared
 * NextChange, so the content can report when it next reads differently. The handler resolves
 * access and the run path, then runs collection_page_task on the blocking pool, which loads the
 * model, wraps the content in the layout and returns freed memory. collection_events_page renders
 * the same content for the event stream and adds only the log lines written after the browser's
 * cursor.
 */
#include "ui/collection_page.hpp"

#include <fmt/format.h>

#include "base/overloaded.hpp"
#include "engine/run_words.hpp"
#include "health/issue_text.hpp"
#include "runs/run_texts.hpp"
#include "runs/run_vocabulary.hpp"
#include "server/route.hpp"
#include "server/server_context.hpp"
#include "state/ledger_document.hpp"
#include "sys/free_memory.hpp"
#include "ui/cell_values.hpp"
#include "ui/html_text.hpp"
#include "ui/not_found.hpp"
#include "ui/page_answer.hpp"
#include "ui/page_templates.hpp"
#include "ui/page_texts.hpp"
#include "ui/runs_table.hpp"
#include "web/live_scope.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

namespace {

// Short name for page_link_path, used for every route-built link in this file.
std::string link(const Route& route) { return page_link_path(route); }

// The run an issue points at, and the failure that its dismiss button clears.
struct IssueLinks {
  // Both pointers point into the issue given to issue_links, so they stay valid only while that
  // issue lives.
  const std::optional<RunStep>* by = nullptr;
  const StepKey* step = nullptr;
};

// Only Failed, CopyFailed and Warned carry a run and a step. Every other issue kind yields two
// null pointers, so its row gets no run link and no dismiss button.
IssueLinks issue_links(const Issue& issue) {
  return std::visit(Overloaded{
                        [](const issue::Failed& failed) { return IssueLinks{&failed.by, &failed.step}; },
                        [](const issue::CopyFailed& failed) { return IssueLinks{&failed.by, &failed.step}; },
                        [](const issue::Warned& warned) { return IssueLinks{&warned.by, &warned.step}; },
                        [](const auto&) { return IssueLinks{}; },
                    },
                    issue.value);
}

// The run link is set only when the issue names a run (its optional is engaged), and the dismiss
// link only when it names a step. Both stay empty text otherwise, so the template can test them.
// The issue text carries its own change instant, which lowers `changes` so the page refreshes when
// the age wording changes.
RenderValues issue_values(const Issue& issue, const std::string& collection, Timestamp now, NextChange& changes) {
  const HealthLevel level = issue_line_level(issue);
  const IssueLinks links = issue_links(issue);
  std::string run_link;
  if (links.by != nullptr && *links.by) {
    run_link = link(Route{.kind = RouteKind::Run, .collection = (*links.by)->collection, .run_id = (*links.by)->run});
  }
  std::string dismiss_link;
  if (links.step != nullptr) {
    // The dismiss route is built under the page's collection and the step key as text, while the
    // run link uses the run's own collection.
    const std::string key = step_key_text(*links.step);
    dismiss_link = link(Route{.kind = RouteKind::Failure, .collection = collection, .key = key});
  }
  AgeText text = describe_issue_with_age(issue, now);
  changes.lower(text.changes_at);
  RenderValues values;
  values.set("level_word", result_level_word(level))
      .set("level_text", display_level_word(level))
      .set("text", std::move(text.text))
      .set("run_link", run_link)
      .set("dismiss_link", dismiss_link);
  return values;
}

// Each entry can be opened only when the client is local and the source itself is local.
// folder_vals carries that path's id for the htmx request, and `index` is the source's position in
// the model, written as text.
RenderValues source_values(const SourceRow& row, std::size_t index, bool local_client) {
  std::vector<RenderValues> entries;
  // A path without a folder of its own is not shown: the two lists pair up from the start.
  for (std::size_t i = 0; i < row.paths.size() && i < row.ids.size(); ++i) {
    RenderValues entry;
    entry.set("openable", local_client && row.local)
        .set("folder_vals", Html{hx_vals({{"source", row.ids[i]}})})
        .set("path", row.paths[i])
        .set("copy_label", button_text(ButtonText::CopyThis, {{"text", row.paths[i]}}));
    entries.push_back(std::move(entry));
  }
  RenderValues values;
  values.set("entries", std::move(entries))
      .set("files", row.files)
      .set("index", std::to_string(index));
  set_size_cell(values, "size", row.size);
  return values;
}

// The state of the button of a run kind: "running" or "waiting" while a run of that kind (of
// the whole collection, or of `repository` when given) is under way or queued, else empty.
std::string kind_state(const CollectionPageModel& model, RunKind kind, const std::string* repository) {
  std::string state;
  for (const RunRow& row : model.rows) {
    // Rows of another kind, and rows neither queued nor live, do not count.
    if (row.kind != kind || (!row.queued && row.live.empty())) continue;
    // A row scoped to one repository counts only for that repository's button, not for the
    // whole-collection button. A row without a scope counts for every button.
    if (row.scope && (repository == nullptr || *row.scope != *repository)) continue;
    // A running row decides at once. A queued row only sets "waiting" and the scan goes on, so one
    // queued row plus one running row of the kind gives "running" in any order.
    if (!row.queued) return "running";
    state = "waiting";
  }
  return state;
}

// What a busy button reads: "Running" or "Waiting"; empty for an idle one.
std::string busy_text(const std::string& state) {
  if (state.empty()) return state;
  return message_text(state == "running" ? "button-run-running" : "button-run-waiting");
}

// The title of a busy icon button: "Check already running"; empty for an idle one.
std::string busy_title(const CollectionPageModel& model, RunKind kind, const std::string* repository,
                       const std::string& what) {
  // Uses the same state as busy_text, but phrased as a title that names `what`, the button's own
  // label.
  const std::string state = kind_state(model, kind, repository);
  if (state.empty()) return state;
  return message_text_with_args(state == "running" ? "label-already-running" : "label-already-queued",
                                {{"what", what}});
}

// The three busy titles are computed per repository, so a run scoped to another repository leaves
// this row's buttons idle. Copy is offered only when the row allows it and the primary is present,
// and a missing repository's create button reads Recreate. An unknown location becomes empty text,
// and the three last-run times lower `changes` through set_time_cell.
RenderValues repository_values(const RepositoryRow& row, const CollectionPageModel& model, NextChange& changes) {
  const std::string& collection = model.summary.collection;
  const std::string location = row.location.value_or("");
  const bool missing = std::holds_alternative<repo_status::Missing>(row.status.value);
  RenderValues values;
  values.set("location", location)
      .set("copy_label", button_text(ButtonText::CopyThis, {{"text", location}}))
      .set("icon", row.remote ? "cloud" : "disk")
      .set("profile_vals", Html{hx_vals({{"repo", row.name}})})
      .set("listed", row.listed)
      .set("link", link(Route{.kind = RouteKind::Repo, .collection = collection, .repo = row.name}))
      .set("name", row.name)
      .set("doing", row.doing.value_or(""))
      .set("level_class", row.level_class)
      .set("status_text", describe_repo_status(row.status))
      .set("listing", row.listing)
      .set("snapshot_count", row.snapshot_count)
      .set("size_outdated", row.size_outdated)
      .set("refresh_link", link(Route{.kind = RouteKind::RepoRefresh, .collection = collection, .repo = row.name}))
      .set("backup_schedule", row.backup_schedule.text)
      .set("backup_class", row.backup_schedule.css_class)
      .set("check_schedule", row.check_schedule.text)
      .set("check_class", row.check_schedule.css_class)
      .set("prune_schedule", row.prune_schedule.text)
      .set("prune_class", row.prune_schedule.css_class)
      .set("copy_state", busy_title(model, RunKind::Copy, &row.name, button_text(ButtonText::Copy)))
      .set("check_state", busy_title(model, RunKind::Check, &row.name, button_text(ButtonText::Check)))
      .set("prune_state", busy_title(model, RunKind::Prune, &row.name, button_text(ButtonText::Prune)))
      .set("copy", row.copy_offered && model.primary_presence == PrimaryPresence::Present)
      .set("copy_title", button_text(row.primary ? ButtonText::Copy : ButtonText::CopyHere))
      .set("runs_link", link(Route{.kind = RouteKind::RepoRuns, .collection = collection, .repo = row.name}))
      .set("prune_blocked", row.prune_blocked.value_or(""))
      .set("create_title", button_text(missing ? ButtonText::Recreate : ButtonText::Create));
  set_size_cell(values, "size", row.size);
  set_time_cell(values, "last_backup", row.last_backup, model.now, changes);
  set_time_cell(values, "last_check", row.last_check, model.now, changes);
  set_time_cell(values, "last_prune", row.last_prune, model.now, changes);
  return values;
}

std::vector<RenderValues> result_values(const std::vector<ResultLine>& lines) {
  std::vector<RenderValues> rows;
  for (const auto& line : lines) rows.push_back(RenderValues().set("level", line.level).set("text", line.text));
  return rows;
}

// `index` is zero-based for the stop route and the data index, while `number` is index + 1 for
// display, so step 0 reads 1. The stop button shows only for a running step of a run that can stop
// while live. While the step has live activity, its duration counts from live_since and its
// progress comes from that activity; otherwise the progress values stay empty.
RenderValues step_values(const StepView& step, std::size_t index, const RunDetail& run, Timestamp now,
                         NextChange& changes) {
  const bool running = step.status == RunStatus::Running;
  std::vector<RenderValues> using_tags;
  for (const auto& held : step.in_use) using_tags.push_back(RenderValues().set("text", hold_label_text(held)));
  Route stop{.kind = RouteKind::Step, .collection = run.collection, .run_id = run.id};
  stop.step = index;
  RenderValues values;
  values.set("index", std::to_string(index))
      .set("number", std::to_string(index + 1))
      .set("running", running)
      .set("stoppable", running && run.can_stop_live)
      .set("stop_link", link(stop))
      .set("status_class", step.step_class)
      .set("status_text", step.status_text)
      .set("label", step.label)
      .set("wait_text", step.waited)
      .set("waiting_for", step.waiting_for ? hold_label_text(*step.waiting_for) : std::string())
      .set("using", std::move(using_tags))
      .set("active", step.live.has_value())
      .set("result_lines", result_values(step.results));
  set_live_time_cell(values, "duration", step.live_since, step.duration, now, changes);
  set_progress_values(values, step.live ? &*step.live : nullptr);
  return values;
}

// A duration counts live only when the call is running and its run is working (`live`). A call
// marked running in a run no longer working shows its stored duration. A call without a step
// writes step "0" with has_step false, so the template must test has_step first.
RenderValues call_values(const CallRow& call, std::size_t index, bool live, Timestamp now, NextChange& changes) {
  const bool running = call.css_class == "running";
  RenderValues values;
  values.set("index", std::to_string(index))
      .set("number", std::to_string(index + 1))
      .set("has_step", call.step.has_value())
      .set("step", std::to_string(call.step.value_or(0)))
      .set("running", running)
      .set("status_class", call.css_class)
      .set("status_text", call.end)
      .set("command", call.command);
  set_live_time_cell(values, "duration", running && live ? std::optional<Timestamp>(call.started) : std::nullopt,
                     call.duration, now, changes);
  return values;
}

// With no selected run only "selected" is set, so the template must not read the run values then.
void set_run_details(const CollectionPageModel& model, RenderValues& page, NextChange& changes) {
  page.set("selected", model.run.has_value());
  if (!model.run) return;
  const RunDetail& run = *model.run;
  bool live = false;
  // `live` follows the row marked selected, the last such row if several are. With none, the calls
  // show their stored durations.
  for (const RunRow& row : model.rows) {
    if (row.selected) live = row.working_since.has_value();
  }
  std::vector<RenderValues> steps;
  for (std::size_t i = 0; i < run.steps.size(); ++i) {
    steps.push_back(step_values(run.steps[i], i, run, model.now, changes));
  }
  std::vector<RenderValues> calls;
  std::string commands;
  // The commands text joins every call's command with line feeds and none before the first: calls
  // a, b, c give "a\nb\nc".
  for (std::size_t i = 0; i < run.calls.size(); ++i) {
    calls.push_back(call_values(run.calls[i], i, live, model.now, changes));
    if (i > 0) commands += '\n';
    commands += run.calls[i].command;
  }
  std::string lines;
  // The saved log is rendered as escaped spans and set as Html, so the template does not escape it
  // a second time.
  render_step_span(run.log.lines, lines);
  page.set("results", result_values(run.results))
      .set("steps", std::move(steps))
      .set("calls", std::move(calls))
      .set("commands", commands)
      .set("log_run", std::to_string(run.id))
      .set("log_preserved", run.log_given)
      .set("log_lines", Html{std::move(lines)});
}

// The collection's queued and running runs, each with its running step's progress and its stop
// button, shown under the collection's heading where the button that started them is.
std::vector<RenderValues> active_run_values(const CollectionPageModel& model) {
  std::vector<RenderValues> runs;
  for (const RunRow& row : model.rows) {
    if (!row.queued && row.live.empty()) continue;
    RenderValues values;
    const StepActivity* progress = running_progress(row);
    set_progress_values(values, progress);
    // A queued run, or one between steps, says what it waits for or which step it is at.
    if (progress == nullptr || progress->doing_text.empty()) values.set("doing_text", row.status_text);
    values.set("label", row.label)
        .set("queued", row.queued)
        .set("stoppable", row.can_cancel)
        .set("link", link(Route{.kind = RouteKind::Run, .collection = row.collection, .run_id = row.id}));
    runs.push_back(std::move(values));
  }
  return runs;
}

// Produces the runs table as markup for the page's runs_table value. With no rows, or when the
// table render fails, the value is empty text.
std::string runs_markup(const CollectionPageModel& model, const RenderValues& values, NextChange& changes) {
  std::string out;
  if (model.rows.empty()) return out;
  // The table's only value is "base", which the page's own render checks.
  if (!render_runs_table(model.rows, false, model.now, changes, values, out)) out.clear();
  return out;
}

}  // namespace

// The step and call attributes are written only for lines that have them, and their numbers go in
// through fmt, while the text is HTML-escaped. Output is appended, so a caller wanting only these
// lines passes an empty string.
void render_step_span(const std::vector<LogViewLine>& lines, std::string& out) {
  for (const LogViewLine& line : lines) {
    out += "<span";
    if (line.step) fmt::format_to(std::back_inserter(out), " data-step=\"{}\"", *line.step);
    if (line.call) fmt::format_to(std::back_inserter(out), " data-call=\"{}\"", *line.call);
    out += '>';
    append_html_escaped(out, line.text);
    out += "\n</span>";
  }
}

// Copies the caller's values (which carry "base") and adds the page's own, then the run details,
// before the single template render. Exposed-password warnings follow the collection's issues as
// Warning rows with empty links, so they share the issue markup. The runs table swallows its own
// failure, so only the page template can make this fail.
std::expected<void, TemplateError> render_collection_page(const CollectionPageModel& model,
                                                          const RenderValues& values, std::string& out,
                                                          NextChange& changes) {
  const CollectionView& view = model.summary;
  const std::string& collection = view.collection;
  RenderValues page = values;
  std::vector<RenderValues> issues;
  for (const Issue& issue : view.issues) issues.push_back(issue_values(issue, collection, model.now, changes));
  for (const std::string& text : model.exposed_passwords) {
    RenderValues exposed;
    exposed.set("level_word", result_level_word(HealthLevel::Warning))
        .set("level_text", display_level_word(HealthLevel::Warning))
        .set("text", text)
        .set("run_link", std::string())
        .set("dismiss_link", std::string());
    issues.push_back(std::move(exposed));
  }
  std::vector<RenderValues> sources;
  for (std::size_t i = 0; i < model.sources.size(); ++i) {
    sources.push_back(source_values(model.sources[i], i, model.local_client));
  }
  std::vector<RenderValues> repositories;
  for (const RepositoryRow& row : view.repositories) repositories.push_back(repository_values(row, model, changes));
  // A profile path that is not known is shown, and copied, as empty text.
  const std::string profile_path = model.profile_path.value_or("");
  page.set("overview_link", link(Route{.kind = RouteKind::Collections}))
      .set("collection_label", view.collection_label)
      .set("listing_wanted", view.listing_wanted)
      .set("level_word", result_level_word(view.level))
      .set("level_text", display_level_word(view.level))
      .set("profile_path", profile_path)
      .set("profile_copy_label", button_text(ButtonText::CopyThis, {{"text", profile_path}}))
      .set("can_notify", model.can_notify)
      .set("notify_link", link(Route{.kind = RouteKind::CollectionNotifications, .collection = collection}))
      .set("issues", std::move(issues))
      .set("sources", std::move(sources))
      .set("configured", view.configured)
      .set("runs_link", link(Route{.kind = RouteKind::CollectionRuns, .collection = collection}))
      .set("new_run_link", link(Route{.kind = RouteKind::NewRun, .collection = collection}))
      .set("folder_link", link(Route{.kind = RouteKind::CollectionFolder, .collection = collection}))
      .set("open_folder_label", button_text(ButtonText::OpenFolder))
      .set("show_profile_label", button_text(ButtonText::ShowProfile))
      .set("can_restore", !model.nothing_to_restore)
      .set("local_client", model.local_client)
      .set("repositories", std::move(repositories))
      .set("backup_vals", Html{hx_vals({{"kind", "backup"}})})
      .set("backup_state", busy_text(kind_state(model, RunKind::Backup, nullptr)))
      .set("active_runs", active_run_values(model))
      .set("copy_vals", Html{hx_vals({{"kind", "copy"}})})
      .set("check_vals", Html{hx_vals({{"kind", "check"}})})
      .set("prune_vals", Html{hx_vals({{"kind", "prune"}})})
      .set("runs_table", Html{runs_markup(model, values, changes)})
      .set("rows_not_shown", rows_not_shown_hint(model.runs_not_shown));
  set_run_details(model, page, changes);
  return render_page_template("collection_page.html", page, out);
}

// NextChange starts at the model's changes_at, and every age shown can bring it earlier; the
// content carries the final instant. A failed render replaces any partial output with the failure
// paragraph from content_or_failure.
events_page::Content render_collection_in_layout(const CollectionPageModel& model, std::string_view base) {
  std::string out;
  NextChange changes(model.changes_at);
  auto rendered = render_collection_page(model, RenderValues().set("base", base), out, changes);
  if (!rendered) out = content_or_failure(std::unexpected(rendered.error()));
  return {std::move(out), changes.at()};
}

namespace {

// The live scope is read before the configuration and model, so a change made during this load
// still reaches the event stream. A missing configuration snapshot, or a collection without a
// model, answers Not found for the collection. A requested run id that is not the model's selected
// run answers Not found for the run. With a selected run, live.log starts at the log position this
// render reached, so the stream sends only later lines.
TaskAnswer build_collection_page(const RunPath& path, const std::string& base, const ServerContext& server,
                                 LocalClient client, bool logged_in, const PageChrome& chrome) {
  LiveQuery live = live_update_scope(path.id, path.collection, std::nullopt, server);
  const auto configuration = configuration_snapshot(server);
  if (!configuration) return std::unexpected(web_error::NotFound{Missing{MissingKind::Collection, {}}});
  const auto model = load_collection_page_model(*configuration, server.listing_in_progress, path.collection,
                                                path.id, std::nullopt, client.local);
  if (!model) return std::unexpected(web_error::NotFound{Missing{MissingKind::Collection, {}}});
  if (path.id && (!model->run || model->run->id != *path.id)) {
    return std::unexpected(web_error::NotFound{Missing{MissingKind::Run, {}}});
  }
  if (model->run) live.log = LogCursor{.run = model->run->id, .at = model->run->log.position};
  return page_answer(wrap_in_layout(chrome, model->summary.collection_label, std::move(live), logged_in, base,
                                    render_collection_in_layout(*model, base).html));
}

}  // namespace

TaskAnswer collection_page_task(const RunPath& path, const std::string& base, const ServerContext& server,
                                LocalClient client, bool logged_in, const PageChrome& chrome) {
  TaskAnswer answer = build_collection_page(path, base, server, client, logged_in, chrome);
  // A page lists up to a thousand runs: the records, rows and text read for it are free now, and
  // the allocator would otherwise keep them, so that the server's memory grows with the runs stored.
  sys::give_back_free_memory();
  return answer;
}

// The chrome is held in a shared pointer, so each request's task copies a pointer, not the chrome.
// A run path that fails to parse is answered with its error at once, without starting a task.
// Otherwise base, path and client move into the task run on the blocking pool.
Handler collection_page_handler(std::shared_ptr<ServerContext> server, PageChrome chrome) {
  return [server = std::move(server), chrome = std::make_shared<const PageChrome>(std::move(chrome))](
             WebRequest& request, Respond respond) {
    extract_access(request, *server, [server, chrome, respond](WebRequest& request, LocalClient client) {
      std::string base = request_base_path(request);
      auto path = extract_run_path(request);
      if (!path) {
        respond(std::move(path.error()));
        return;
      }
      // A session shows the log-out button; the admin token, which a script sends, has none to end.
      const bool logged_in = request.access == Access::Session;
      answer_from_blocking_task(request, respond,
                                [server, chrome, base = std::move(base), path = std::move(*path), client, logged_in] {
                                  return collection_page_task(path, base, *server, client, logged_in, *chrome);
                                });
    });
  };
}

// A missing configuration or collection answers the gone content. The browser's log cursor goes to
// the model loader as a hint. Plain content is returned unless the selected run's log is kept by
// the browser (log_given). Then the lines after the model's log position are loaded, and `lines`
// stays unset when there are none, so the reply carries the new position without an empty span
// list.
EventsPage collection_events_page(const ServerContext& server, const std::string& collection,
                                  std::optional<std::int64_t> run, std::optional<LogCursor> log, bool local_client,
                                  std::string_view base) {
  const auto configuration = configuration_snapshot(server);
  if (!configuration) return gone_content("missing-collection", base);
  std::optional<LogHint> hint;
  if (log) hint = LogHint{.run = log->run, .position = log->at};
  const auto model =
      load_collection_page_model(*configuration, server.listing_in_progress, collection, run, hint, local_client);
  if (!model) return gone_content("missing-collection", base);
  events_page::Content content = render_collection_in_layout(*model, base);
  if (!model->run || !model->run->log_given) return content;
  const RunDetail& selected = *model->run;
  const LogViewPage more =
      load_run_log_lines(*configuration->services->store, selected.collection, selected.id, selected.log.position);
  std::optional<std::string> lines;
  if (!more.lines.empty()) render_step_span(more.lines, lines.emplace());
  return events_page::PageWithLog{.html = std::move(content.html),
                                  .run = selected.id,
                                  .position = more.position,
                                  .lines = std::move(lines),
                                  .changes_at = content.changes_at};
}

}  // namespace quarrytide
