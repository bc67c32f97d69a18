/*
 * Answers GET /status. status_task takes a configuration snapshot, evaluates every collection and
 * writes the document as text. status_handler runs that task through answer_from_blocking_task,
 * turning a failure into a 500 via web_error_response.
 */
#include "web/status.hpp"

#include <exception>

#include "health/health_report.hpp"
#include "health/status_document.hpp"
#include "server/server_context.hpp"
#include "web/handlers.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

std::expected<std::string, std::string> status_task(const ServerContext& server) {
  const auto configuration = configuration_snapshot(server);
  const auto document = evaluate_all_collections(*configuration);
  // Only the writing is caught here; an exception from the snapshot or the evaluation is not
  // turned into an error value.
  try {
    return status_document_text(document);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Handler status_handler(std::shared_ptr<ServerContext> server) {
  return [server = std::move(server)](WebRequest& request, Respond respond) {
    answer_from_blocking_task(request, std::move(respond), [server] {
      auto text = status_task(*server);
      if (!text) return web_error_response(web_error::Internal{std::move(text.error())});
      WebResponse response;
      response.headers.set("content-type", "application/json");
      response.body = std::move(*text);
      return response;
    });
  };
}

}  // namespace quarrytide
