// The small handlers of the router: the health answer and the two not-found fallbacks.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "web/web_error.hpp"
#include "web/web_message.hpp"

namespace quarrytide {

// 200 "ok\n" as plain text, with no work behind it.
void health_handler(WebRequest& request, Respond respond);

// A path that matches no route: 404 with the `missing-page` text.
void fallback_not_found(WebRequest& request, Respond respond);

// A known path with a method its route does not serve: the same answer; the router adds `Allow`.
void fallback_not_found_inner(WebRequest& request, Respond respond);

// What a page or action task gives: its whole answer, or the web error it ends with.
using TaskAnswer = std::expected<WebResponse, WebError>;

// The frame of every page and action handler, once the handler has extracted its inputs: runs
// `task` on the request's blocking pool under the request's language (on the calling thread when
// the request has no pool) and answers with its response unchanged, or with `web_error_response`
// of its error. A task that throws, or that the pool drops unstarted, is answered as an internal
// error whose text is the failure's first line (500). A client that leaves does not stop the
// task: its answer then goes nowhere.
void answer_from_blocking_task(WebRequest& request, Respond respond, std::function<TaskAnswer()> task);

// Runs `work` on the request's blocking pool under the request's language (on the calling thread
// when the request has no pool), then `then` on the runtime's thread with the request and the text
// of an exception that `work` let out (empty when none). `then` is skipped when the transport has
// let go of the request meanwhile (its connection ended).
void continue_after_blocking(WebRequest& request, std::function<void()> work,
                             std::function<void(WebRequest&, std::string failure)> then);

}  // namespace quarrytide
