// The web UI's actions on what the pages show of a collection's state: listing repositories again
// (POST /refresh, /collections/{collection}/refresh and …/repos/{repo}/refresh), sending a test
// notification to typed URLs (POST /setup/notifications) or a collection's status at once (POST
// /collections/{collection}/notifications), dismissing a failed step's issue (DELETE
// /collections/{collection}/failures/{key}) and the notice of a damaged state file set aside
// (DELETE /state-notice). Each handler checks the route's target, then does its
// work as one task on the blocking pool; the answer is a flash notice, or a web error that the
// page shows as a failure.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/action_form.hpp"
#include "web/handlers.hpp"
#include "web/router.hpp"

namespace quarrytide {

struct ServerContext;

// Starts listing what the target names, waiting for none of it: `notice-refreshing` (or
// `notice-refreshing-repo` for one repository); a target that no longer resolves is a failure
// with the selection error's text.
[[nodiscard]] TaskAnswer refresh_task(ServerContext& server, const ActionTarget& target);

// The test notification to every URL of the text: `notice-test-notified`, else the
// `notice-test-not-notified` web error. Stores nothing.
[[nodiscard]] TaskAnswer test_notification_task(const std::string& urls);

// Sends the collection's status now and, whatever came of it, wakes the wait loop:
// `notice-notified`, else the `notice-not-notified` web error; a collection gone meanwhile is
// not found.
[[nodiscard]] TaskAnswer notify_now_task(ServerContext& server, const std::string& collection);

// Dismisses the collection's failed or warned step named by the key ("check:home",
// "copy:home/usb") and then wakes the wait loop: `notice-dismissed`. Web errors: a key that names
// no step, or a store that fails, `notice-cannot-dismiss`; no such issue `notice-nothing-to-dismiss`.
[[nodiscard]] TaskAnswer dismiss_task(ServerContext& server, const std::string& collection, const std::string& key);

// Dismisses the notice of a damaged state file set aside: `notice-state-notice-dismissed`, also
// when no notice was left (another page dismissed it first); a store that fails,
// `notice-cannot-dismiss`.
[[nodiscard]] TaskAnswer dismiss_state_notice_task(ServerContext& server);

Handler refresh_post(std::shared_ptr<ServerContext> server);
Handler test_notification_post();
Handler notify_now_post(std::shared_ptr<ServerContext> server);
Handler dismiss_failure_delete(std::shared_ptr<ServerContext> server);
Handler dismiss_state_notice_delete(std::shared_ptr<ServerContext> server);

// The bindings of the seven routes above.
std::vector<RouteBinding> status_action_bindings(const std::shared_ptr<ServerContext>& server);

}  // namespace quarrytide
