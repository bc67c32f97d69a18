#include "server/server_run.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "base/settings.hpp"
#include "base/try.hpp"
#include "runs/events.hpp"
#include "server/blocking_pool.hpp"
#include "sys/child_process.hpp"
#include "sys/console_signals.hpp"
#include "sys/free_memory.hpp"

namespace quarrytide {

namespace {

std::expected<void, ServeError> serve_on_runtime(const ServerRunOptions& options) {
  std::optional<BlockingPool> pool;
  try {
    pool.emplace(options.pool_threads);
  } catch (const std::system_error& error) {
    return std::unexpected(ServeError{error.code()});
  }
  boost::asio::io_context io(1);
  // The loop runs until the server ends, also while it has nothing to do but wait for the pool.
  auto busy = boost::asio::make_work_guard(io);
  std::optional<std::expected<void, ServeError>> result;
  boost::asio::post(io, [&] {
    options.serve(ServerRuntime{io, *pool}, [&](std::expected<void, ServeError> ended) {
      result = std::move(ended);
      busy.reset();
      io.stop();
    });
  });
  io.run();
  if (!result) result = std::unexpected(ServeError{std::make_error_code(std::errc::operation_canceled)});
  if (!pool->stop_within(blocking_pool_stop_limit)) {
    (options.end_process ? options.end_process : end_process_now)(*result);
  }
  return std::move(*result);
}

}  // namespace

std::expected<void, ServeError> run_server(const ServerRunOptions& options) {
  // Runs come and go on threads of their own: with an arena each, a long-lived server would keep
  // the most memory its runs ever used at once.
  sys::limit_allocator_arenas();
  const bool auto_update = QT_TRY_WITH(read_bool_setting(setting::AUTO_UPDATE), wrap_error<ServeError>);
  if (auto_update) {
    auto after = update_before_serving(options.update);
    if (!after) {
      return std::unexpected(std::visit([](auto& failure) { return ServeError{std::move(failure)}; }, after.error()));
    }
    if (*after == AfterUpdate::Restarted) return {};
  }
  return serve_on_runtime(options);
}

void end_process_now(const std::expected<void, ServeError>& result) {
  if (!result) emit_final_error(log_event::Error{to_long_text(result.error())});
  sys::kill_child_process_groups();
  sys::exit_immediately(result ? 0 : 1);
}

}  // namespace quarrytide
