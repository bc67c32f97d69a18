/*
 * Runs a handler's work either on the calling thread or on the request's blocking pool, under the
 * request's language, and turns the outcome into a single answer. answer_from_blocking_task sends
 * a task's response or web error through answer_of, and an exception or pool failure through
 * first_line into an internal error. continue_after_blocking instead passes the failure text,
 * together with the request, to a continuation. The health and not-found handlers answer at once
 * and use neither path.
 */
#include "web/handlers.hpp"

#include <memory>

#include "base/i18n.hpp"
#include "web/blocking_work.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

void health_handler(WebRequest&, Respond respond) { respond(plain_text_response(200, "ok")); }

void fallback_not_found(WebRequest&, Respond respond) {
  respond(web_error_response(web_error::NotFound{{MissingKind::Page}}));
}

void fallback_not_found_inner(WebRequest& request, Respond respond) { fallback_not_found(request, std::move(respond)); }

namespace {

// A failure's text on one line: a plain-text answer of one line whatever the exception said.
std::string first_line(std::string text) {
  // Cuts the text at the first CR or LF, so "disk full\nat step 3" becomes "disk full"; text
  // without a line break is kept whole.
  if (const auto end = text.find_first_of("\r\n"); end != std::string::npos) text.resize(end);
  return text;
}

WebResponse answer_of(TaskAnswer answer) {
  if (answer) return std::move(*answer);
  return web_error_response(answer.error());
}

}  // namespace

void answer_from_blocking_task(WebRequest& request, Respond respond, std::function<TaskAnswer()> task) {
  // The request's own language wins; without one, the bundle current on this thread is carried to
  // the task so it renders messages in that bundle.
  auto language = request.language ? request.language : current_message_bundle();
  // Without a pool the task runs here under a scoped language override, which ends before respond,
  // so the answer is sent outside it.
  if (!request.blocking) {
    WebResponse response;
    {
      CurrentLanguageOverride in_language(language);
      try {
        response = answer_of(task());
      } catch (const std::exception& e) {
        response = web_error_response(web_error::Internal{first_line(e.what())});
      }
    }
    respond(std::move(response));
    return;
  }
  // The slot is shared so the task on the pool and the completion callback see the same value.
  auto answer = std::make_shared<TaskAnswer>();
  request.blocking->run(
      std::move(language), [answer, task = std::move(task)] { *answer = task(); },
      [answer, respond = std::move(respond)](std::string failure) {
        // A non-empty failure text is answered as an internal error, and the slot is then never
        // read.
        if (!failure.empty()) {
          respond(web_error_response(web_error::Internal{first_line(std::move(failure))}));
        } else {
          respond(answer_of(std::move(*answer)));
        }
      });
}

void continue_after_blocking(WebRequest& request, std::function<void()> work,
                             std::function<void(WebRequest&, std::string failure)> then) {
  auto language = request.language ? request.language : current_message_bundle();
  if (!request.blocking) {
    std::string failure;
    {
      CurrentLanguageOverride in_language(language);
      try {
        work();
      } catch (const std::exception& e) {
        failure = e.what();
        // An exception whose what() is empty still yields a non-empty failure, because then treats
        // an empty string as success.
        if (failure.empty()) failure = message_text("web-task-failed");
      }
    }
    then(request, std::move(failure));
    return;
  }
  // Only a request whose lifetime was being watched when the work started can later be found
  // abandoned; an untracked one always reaches then.
  const bool tracked = !request.lifetime.expired();
  request.blocking->run(std::move(language), std::move(work),
                        [tracked, lifetime = request.lifetime, at = &request,
                         then = std::move(then)](std::string failure) {
                          // The request is reached through the raw pointer at, which is not used
                          // once the tracked lifetime has expired.
                          if (tracked && lifetime.expired()) return;
                          then(*at, std::move(failure));
                        });
}

}  // namespace quarrytide
