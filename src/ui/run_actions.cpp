/*
 * Turns web requests into run starts and run stops. The POST handler checks the route's target,
 * reads the form, builds a RunOrder and then either starts it or, for a restore in place not yet
 * confirmed with replace=true, first runs a dry run and answers with a question listing the files
 * it would replace. That question carries the posted fields back so the same form can be posted
 * again with the answer. The DELETE handlers parse the run path, and the step when there is one,
 * and call the stop tasks. All work runs as one task on the blocking pool, and each answer is a
 * flash notice or a web_error::Notice.
 */
#include "ui/run_actions.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <utility>

#include "base/i18n.hpp"
#include "engine/result_text.hpp"
#include "profiles/collection.hpp"
#include "profiles/selection.hpp"
#include "server/route.hpp"
#include "server/run_worker.hpp"
#include "server/server_context.hpp"
#include "ui/run_dialogs.hpp"
#include "web/flash.hpp"
#include "web/form_body.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

namespace {

// A separator goes only between texts, so {"a","b"} gives "a, b" and an empty vector gives "".
std::string join(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) {
    if (!joined.empty()) joined += ", ";
    joined += text;
  }
  return joined;
}

// True only for the SelectionScope::All scope; run_kind_message then reports counts and a kind
// phrase instead of listing each label.
bool every_collection(const ActionTarget& target) {
  return std::holds_alternative<SelectionScope::All>(target.value);
}

// The collection's name as the configuration has it, else as given.
std::string collection_name(const ServerContext& server, const std::string& collection) {
  // Wraps the collection in a WholeCollection target so that notice_subject supplies the
  // configured name.
  return notice_subject(server, ActionTarget{SelectionScope::WholeCollection{collection}});
}

// The step of the step route: an unsigned decimal number with at most one leading "+".
std::expected<std::uint64_t, WebResponse> read_step(std::string_view text) {
  std::uint64_t value = 0;
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const auto* end = digits.data() + digits.size();
  const auto [at, error] = std::from_chars(digits.data(), end, value);
  // This rejects "" and "+" (empty digits), "-3", "++7" (from_chars reads no sign for unsigned),
  // "7x" (trailing text) and values above the uint64 range (an errc). "+7" gives 7. The error
  // quotes the text as given, with its "+".
  if (digits.empty() || digits.front() == '-' || error != std::errc() || at != end) {
    return std::unexpected(invalid_url_response(
        message_text_with_args("web-invalid-url-unsigned", {{"name", "step"}, {"value", std::string(text)}})));
  }
  return value;
}

}  // namespace

// Example for a target that is not every collection: started A and B, C already running, D already
// queued gives "A, B; <already-running C>; <already-queued D>". For every collection with two
// queued it gives "<doing phrase>; <already-queued 2>".
std::string run_kind_message(const ActionTarget& target, RunKind kind, const WebStarts& starts) {
  std::vector<std::string> parts;
  const bool every = every_collection(target);
  // With nothing started, the message holds only the already-running and already-queued parts, or
  // is empty.
  if (!starts.started.empty()) {
    if (every) {
      parts.push_back(message_text_with_args("run-kind-doing", {{"kind", std::string(run_kind_word(kind))}}));
    } else {
      std::vector<std::string> labels;
      for (const WebStartedRun& run : starts.started) labels.push_back(run.label);
      parts.push_back(join(labels));
    }
  }
  // What was asked again: first what is running already, then what already waits its turn.
  for (const bool running : {true, false}) {
    std::vector<std::string> labels;
    for (const WebNotStarted& run : starts.not_started) {
      if (run.running == running) labels.push_back(run.label);
    }
    if (labels.empty()) continue;
    // For every collection the count stands in for the names, so three waiting runs read as "3".
    const std::string what = every ? std::to_string(labels.size()) : join(labels);
    parts.push_back(message_text_with_args(running ? "label-already-running" : "label-already-queued", {{"what", what}}));
  }
  std::string message;
  for (const std::string& part : parts) {
    if (!message.empty()) message += "; ";
    message += part;
  }
  return message;
}

TaskAnswer start_run_task(ServerContext& server, const RunOrder& order, const std::string& base) {
  // The notices from here on concern the runs this order starts: the run's page asks for them.
  const std::uint64_t notices = server.ui_events.position();
  auto starts = start_web_run(server, order);
  const std::string subject = notice_subject(server, order.scope);
  if (!starts) {
    return std::unexpected(web_error::Notice{notice::NotSubmitted{subject, to_text(starts.error())}});
  }
  WebResponse answer = flash_response(notice::Started{subject, run_kind_message(order.scope, order.kind, *starts)});
  // Zero or several started runs get the plain flash. Only a single run has one page to send the
  // browser to.
  if (starts->started.size() != 1) return answer;
  const WebStartedRun& run = starts->started.front();
  const std::string location =
      base + page_link_path(Route{.kind = RouteKind::Run, .collection = run.collection, .run_id = run.id});
  // The link is built from the collection name and the base path. A value that cannot go into a
  // header ends the answer with a plain 500 instead of the flash.
  if (!is_visible_header_value(location)) return plain_text_response(500, "failed to parse header value");
  // 201 together with hx-location tells htmx to load the run's page. The notices header lets that
  // page pick up the notices from the recorded position.
  answer.status = 201;
  answer.headers.set("hx-location", location);
  answer.headers.set("quarrytide-notices", std::to_string(notices));
  return answer;
}

namespace {

// Whether the file at `path` was last changed after the snapshot was taken, so that the file here
// is newer than the snapshot's copy of it (which cannot be younger than the snapshot).
bool changed_after(const std::string& path, std::optional<Timestamp> taken) {
  // Without a snapshot time nothing can be compared, so the file is not marked newer.
  if (!taken) return false;
  std::error_code error;
  const auto written = std::filesystem::last_write_time(path, error);
  // A file that cannot be read, for example one that does not exist here, is not marked newer.
  if (error) return false;
  // The file clock is converted to the system clock. The Timestamp is then built from zero seconds
  // and the whole nanosecond count since the epoch.
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(written).time_since_epoch());
  return Timestamp::normalised(0, since_epoch.count()) > *taken;
}

// A restore in place asks before it replaces files; a dry run and a restore into a folder do not.
bool asks_before_replacing(const RunOrder& order) {
  // Only a Restore with no `to` destination and no dry_run option asks.
  return order.kind == RunKind::Restore && !order.options.to && !order.options.dry_run;
}

// Runs the order once as a dry run to learn which files a restore in place would overwrite. With
// none, it starts the real restore right away. Otherwise it answers with a ReplaceQuestion that
// the user confirms by posting again.
TaskAnswer restore_in_place_task(ServerContext& server, const RunOrder& order, const FormPairs& form,
                                 const std::string& post_path, const std::string& base) {
  // The order is copied, so only the copy becomes a dry run and `order` stays the real restore
  // started later.
  RunOrder dry_run = order;
  dry_run.options.dry_run = true;
  auto results = run_web_dry_run(server, dry_run);
  const std::string subject = notice_subject(server, order.scope);
  if (!results) return std::unexpected(web_error::Notice{notice::NotSubmitted{subject, to_text(results.error())}});
  // A dry run that failed, or did not run, tells nothing: the restore waits.
  auto untold = first_failure(*results);
  // With no failure, a result saying the run is already running also stops the restore, because
  // the dry run did not really run.
  if (!untold) {
    auto queued = std::ranges::find_if(
        *results, [](const RunResult& result) { return std::holds_alternative<run_result::RunningAlready>(result); });
    if (queued != results->end()) untold = *queued;
  }
  if (untold) return std::unexpected(web_error::Notice{notice::NotSubmitted{subject, format_run_result(*untold)}});
  const Replacements replacements = replaced_files(*results);
  // Nothing would be replaced, so there is no question to ask and the restore starts as if it had
  // been confirmed.
  if (replacements.count == 0) return start_run_task(server, order, base);
  ReplaceQuestion question{.post_path = post_path, .count = replacements.count, .names = {}};
  // `names` may hold fewer entries than `count`, and the rest is shown as a "more" line. Each name
  // is paired with `taken` at the same index.
  for (std::size_t i = 0; i < replacements.names.size(); ++i) {
    question.names.push_back(ReplacedName{.name = replacements.names[i],
                                          .newer_here = changed_after(replacements.names[i], replacements.taken[i])});
  }
  // Every posted field except "replace" goes into the question, so a prior answer is not sent
  // again alongside the fields.
  for (const auto& field : form) {
    if (field.first != "replace") question.fields.push_back(field);
  }
  std::string content;
  if (auto rendered = render_replace_question(question, base, content); !rendered) {
    return std::unexpected(web_error::Internal{to_text(rendered.error())});
  }
  // Not a success, so that the dialog stays open with the question in place of the form.
  WebResponse answer = html_response(std::move(content));
  answer.status = 409;
  // These htmx headers put the response into #dialog's inner HTML, not into the request's own
  // target.
  answer.headers.set("hx-retarget", "#dialog");
  answer.headers.set("hx-reswap", "innerHTML");
  return answer;
}

}  // namespace

TaskAnswer stop_runs_task(ServerContext& server, const std::string& collection, std::optional<std::int64_t> id) {
  auto reached = end_run_from_web(server, collection, id);
  if (!reached) return std::unexpected(web_error::Notice{notice::CannotStop{to_long_text(reached.error())}});
  const std::string name = collection_name(server, collection);
  // A zero count is refused only when one run was named. Stopping a whole collection with nothing
  // running still answers with the Stopping notice.
  if (*reached == 0 && id) return std::unexpected(web_error::Notice{notice::NotRunningHere{name}});
  return flash_response(notice::Stopping{name});
}

TaskAnswer stop_step_task(ServerContext& server, const std::string& collection, std::int64_t id,
                          std::uint64_t step) {
  const std::string name = collection_name(server, collection);
  // cancel_run returning false covers both a run this process does not run and a step the run
  // lacks.
  if (!cancel_run(server, collection, id, step)) return std::unexpected(web_error::Notice{notice::NotRunningHere{name}});
  return flash_response(notice::Stopping{name});
}

Handler start_run_post(std::shared_ptr<ServerContext> server) {
  return [server = std::move(server)](WebRequest& request, Respond respond) {
    auto target = run_web_action(*server, request);
    // The target is checked before the body is read, so a refused target never reads the form.
    if (!target) return respond(std::move(target.error()));
    std::string base = request_base_path(request);
    auto pairs = read_form_body(request);
    if (!pairs) return respond(std::move(pairs.error()));
    auto form = deserialize_action_form(*pairs);
    // A body that reads as pairs but is not a valid action form is a 422 carrying the refusal
    // text.
    if (!form) return respond(plain_text_response(422, form_body_refusal(form.error())));
    // The answer to the question whether a restore in place may replace files.
    const bool replace = std::ranges::any_of(*pairs, [](const auto& pair) {
      return pair.first == "replace" && pair.second == "true";
    });
    auto order = build_run_order(*form, std::move(*target));
    if (!order) {
      // The destination has a notice of its own; the other refusals are finished texts.
      const bool destination = std::holds_alternative<OrderRefusal::DestinationNotAbsolute>(order.error().reason);
      return respond(web_error_response(web_error::Notice{
          destination ? Notice{notice::DestinationNotAbsolute{}} : Notice{notice::PlainFailure{to_text(order.error())}}}));
    }
    // With consent already given, or for an order that never asks, the task goes straight to
    // start_run_task.
    const bool ask = !replace && asks_before_replacing(*order);
    // The task captures the raw pairs and request.path so the replace question can post the same
    // fields back to the same route.
    answer_from_blocking_task(request, std::move(respond),
                              [server, order = std::move(*order), base = std::move(base), form = std::move(*pairs),
                               path = request.path, ask] {
                                if (ask) return restore_in_place_task(*server, order, form, path, base);
                                return start_run_task(*server, order, base);
                              });
  };
}

Handler stop_runs_delete(std::shared_ptr<ServerContext> server) {
  return [server = std::move(server)](WebRequest& request, Respond respond) {
    // The target is only checked here; its value is not used afterwards.
    if (auto target = run_web_action(*server, request); !target) return respond(std::move(target.error()));
    auto path = extract_run_path(request);
    if (!path) return respond(std::move(path.error()));
    answer_from_blocking_task(request, std::move(respond), [server, path = std::move(*path)] {
      // On the CollectionRuns route the path has no id, so every run of the collection is stopped.
      return stop_runs_task(*server, path.collection, path.id);
    });
  };
}

Handler stop_step_delete(std::shared_ptr<ServerContext> server) {
  return [server = std::move(server)](WebRequest& request, Respond respond) {
    if (auto target = run_web_action(*server, request); !target) return respond(std::move(target.error()));
    auto path = extract_run_path(request);
    if (!path) return respond(std::move(path.error()));
    // A missing step parameter reads as "" and is refused by read_step with the invalid-URL
    // response.
    auto step = read_step(request.parameter("step").value_or(""));
    if (!step) return respond(std::move(step.error()));
    answer_from_blocking_task(request, std::move(respond),
                              [server, collection = std::move(path->collection), id = path->id.value_or(0),
                               step = *step] { return stop_step_task(*server, collection, id, step); });
  };
}

std::vector<RouteBinding> run_action_bindings(const std::shared_ptr<ServerContext>& server) {
  // The three start routes share one handler kind, and each binding gets its own handler object
  // holding the same ServerContext.
  return {{RouteKind::Runs, "POST", start_run_post(server)},
          {RouteKind::CollectionRuns, "POST", start_run_post(server)},
          {RouteKind::RepoRuns, "POST", start_run_post(server)},
          {RouteKind::CollectionRuns, "DELETE", stop_runs_delete(server)},
          {RouteKind::Run, "DELETE", stop_runs_delete(server)},
          {RouteKind::Step, "DELETE", stop_step_delete(server)}};
}

}  // namespace quarrytide
