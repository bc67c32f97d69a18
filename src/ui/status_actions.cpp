/*
 * Handles the status actions: refreshing a selection, sending a test notification or a status
 * notification now, dismissing a collection's failed step, and dismissing the state notice. Most
 * handlers first check the route's target with run_web_action on the request's thread, then hand a
 * task to the blocking pool. Anything the task needs from the request is captured before the task
 * runs. A task answers with a flash response when it succeeds and with a Notice or NotFound error
 * when it does not. The tasks that may change shared state call `server.wake.notify()`, and
 * status_action_bindings ties each handler to its route and method.
 */
#include "ui/status_actions.hpp"

#include <functional>
#include <utility>

#include "engine/engine_error.hpp"
#include "health/health_report.hpp"
#include "health/status_notify.hpp"
#include "profiles/collection.hpp"
#include "runs/events.hpp"
#include "server/listing_starts.hpp"
#include "server/server_context.hpp"
#include "state/ledger_document.hpp"
#include "state/state_notice.hpp"
#include "ui/action_target.hpp"
#include "web/flash.hpp"
#include "web/form_body.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

namespace {

// Makes an action's task of the checked target and the request.
using TaskMaker = std::function<std::function<TaskAnswer()>(const ActionTarget&, const WebRequest&)>;

// The handler of an action on the route's target: the task that `make_task` makes, on the
// blocking pool.
Handler with_target(std::shared_ptr<ServerContext> server, TaskMaker make_task) {
  // A target that run_web_action refuses is answered at once with its error, and no task is made.
  return [server = std::move(server), make_task = std::move(make_task)](WebRequest& request, Respond respond) {
    auto target = run_web_action(*server, request);
    if (!target) {
      respond(std::move(target.error()));
      return;
    }
    answer_from_blocking_task(request, std::move(respond), make_task(*target, request));
  };
}

// Any other kind of scope gives an empty name, which the tasks then look up like any other
// collection name.
std::string collection_of(const ActionTarget& target) {
  if (const auto* one = std::get_if<SelectionScope::WholeCollection>(&target.value)) return one->collection;
  if (const auto* one = std::get_if<SelectionScope::OneRepository>(&target.value)) return one->collection;
  return {};
}

}  // namespace

// Only the listing is checked here. When the selection lists, the answer is a flash that names the
// subject, plus the repository when the target is a single repository.
TaskAnswer refresh_task(ServerContext& server, const ActionTarget& target) {
  if (auto listed = list_selected_repositories(server, target); !listed) {
    return std::unexpected(web_error::Notice{notice::RefreshFailed{to_text(listed.error())}});
  }
  std::string subject = notice_subject(server, target);
  if (const auto* one = std::get_if<SelectionScope::OneRepository>(&target.value)) {
    return flash_response(notice::RefreshingRepo{std::move(subject), one->repository});
  }
  return flash_response(notice::Refreshing{std::move(subject)});
}

TaskAnswer test_notification_task(const std::string& urls) {
  if (auto sent = send_test_notification(urls); !sent) {
    return std::unexpected(web_error::Notice{notice::TestNotNotified{describe_notify_error(sent.error())}});
  }
  return flash_response(notice::TestNotified{});
}

TaskAnswer notify_now_task(ServerContext& server, const std::string& collection) {
  const auto configuration = configuration_snapshot(server);
  const auto found = configuration ? find_collection(*configuration, collection) : std::nullopt;
  if (!found) {
    // Wake is notified even when the collection is missing, just as it is after a send.
    server.wake.notify();
    return std::unexpected(web_error::NotFound{Missing{MissingKind::Text, collection}});
  }
  // Each warning raised while sending is passed on as an event under the collection's name.
  const auto sent = send_status_notification_now(*configuration, *found, [&found](std::string_view warning) {
    emit_notification_event_callback(found->name(), warning);
  });
  server.wake.notify();
  // A send fails in two ways: the call itself returns an error, or it returns a result whose
  // `unusable` is set. Either way the answer is NotNotified, with the error described.
  if (!sent || sent->unusable) {
    const NotifyError& error = sent ? *sent->unusable : sent.error();
    return std::unexpected(web_error::Notice{notice::NotNotified{found->name(), describe_notify_error(error)}});
  }
  return flash_response(notice::Notified{found->name()});
}

TaskAnswer dismiss_task(ServerContext& server, const std::string& collection, const std::string& key) {
  // The key is checked before the configuration is read, so a malformed key never reaches the
  // state.
  const auto step = parse_step_key(key);
  if (!step) {
    const RequestError error{RequestError::NotAStep{step.error().step}};
    return std::unexpected(web_error::Notice{notice::CannotDismiss{describe_request_error(error)}});
  }
  const auto configuration = configuration_snapshot(server);
  // Without a configuration the result is `false`, which is answered as nothing to dismiss rather
  // than as an error.
  const auto dismissed =
      configuration ? dismiss_collection_issue(*configuration, collection, *step) : std::expected<bool, StateError>(false);
  const std::string subject = notice_subject(server, ActionTarget{SelectionScope::WholeCollection{collection}});
  if (!dismissed) return std::unexpected(web_error::Notice{notice::CannotDismiss{to_long_text(dismissed.error())}});
  if (!*dismissed) return std::unexpected(web_error::Notice{notice::NothingToDismiss{subject}});
  // Wake is notified only when an issue was actually dismissed.
  server.wake.notify();
  return flash_response(notice::Dismissed{subject});
}

TaskAnswer dismiss_state_notice_task(ServerContext& server) {
  // Without a store, nothing is dismissed, yet the answer is still the success flash.
  if (server.services->store) {
    if (auto dismissed = dismiss_state_notice(*server.services->store); !dismissed) {
      return std::unexpected(web_error::Notice{notice::CannotDismiss{to_long_text(dismissed.error())}});
    }
  }
  return flash_response(notice::StateNoticeDismissed{});
}

Handler refresh_post(std::shared_ptr<ServerContext> server) {
  return with_target(server, [server](const ActionTarget& target, const WebRequest&) {
    return [server, target] { return refresh_task(*server, target); };
  });
}

Handler test_notification_post() {
  // This handler has no target to check. It reads the form on the request's thread and needs
  // exactly the "notify" field; any refusal is answered at once.
  return [](WebRequest& request, Respond respond) {
    auto pairs = read_form_body(request);
    if (!pairs) {
      respond(std::move(pairs.error()));
      return;
    }
    auto urls = single_form_field(*pairs, "notify");
    if (!urls) {
      respond(std::move(urls.error()));
      return;
    }
    answer_from_blocking_task(request, std::move(respond),
                              [urls = std::move(*urls)] { return test_notification_task(urls); });
  };
}

Handler notify_now_post(std::shared_ptr<ServerContext> server) {
  return with_target(server, [server](const ActionTarget& target, const WebRequest&) {
    return [server, collection = collection_of(target)] { return notify_now_task(*server, collection); };
  });
}

Handler dismiss_failure_delete(std::shared_ptr<ServerContext> server) {
  return with_target(server, [server](const ActionTarget& target, const WebRequest& request) {
    // The key is copied out of the route here because the task runs later on the pool. It is empty
    // when the route has none.
    return [server, collection = collection_of(target), key = std::string(request.parameter("key").value_or(""))] {
      return dismiss_task(*server, collection, key);
    };
  });
}

Handler dismiss_state_notice_delete(std::shared_ptr<ServerContext> server) {
  return [server = std::move(server)](WebRequest& request, Respond respond) {
    answer_from_blocking_task(request, std::move(respond), [server] { return dismiss_state_notice_task(*server); });
  };
}

std::vector<RouteBinding> status_action_bindings(const std::shared_ptr<ServerContext>& server) {
  // Each of the three refresh routes gets its own handler, and the same refresh task serves all of
  // them.
  return {{RouteKind::Refresh, "POST", refresh_post(server)},
          {RouteKind::CollectionRefresh, "POST", refresh_post(server)},
          {RouteKind::RepoRefresh, "POST", refresh_post(server)},
          {RouteKind::SetupNotifications, "POST", test_notification_post()},
          {RouteKind::CollectionNotifications, "POST", notify_now_post(server)},
          {RouteKind::Failure, "DELETE", dismiss_failure_delete(server)},
          {RouteKind::StateNotice, "DELETE", dismiss_state_notice_delete(server)}};
}

}  // namespace quarrytide
