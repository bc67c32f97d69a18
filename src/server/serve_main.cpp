/*
 * Runs the resident server as one coroutine on the runtime's io_context. It prepares the
 * configuration on the blocking pool, binds the listener, reads the tokens, resumes unfinished
 * runs and starts the web task. Then it loops: a scheduler pass, then a wait on a single Bell for
 * a stop, a profile change, a wake or the due time. Blocking work goes through on_pool, so the io
 * thread stays free. On stop it drains the runs for a bounded time, waits for the web task, kills
 * the remaining child process groups and clears the listing cache.
 */
#include "server/serve_main.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runs/events.hpp"
#include "server/blocking_pool.hpp"
#include "server/listing_cache.hpp"
#include "server/login_link.hpp"
#include "server/listing_starts.hpp"
#include "server/profile_watch.hpp"
#include "server/runtime_waits.hpp"
#include "server/run_starts.hpp"
#include "server/server_context.hpp"
#include "server/stop_sources.hpp"
#include "server/tokens.hpp"
#include "server/wake_notifications.hpp"
#include "server/watch_state.hpp"
#include "server/reload_profiles.hpp"
#include "server/resume_unfinished.hpp"
#include "sys/child_process.hpp"
#include "sys/listener.hpp"

namespace quarrytide {

namespace {

namespace asio = boost::asio;
using Result = std::expected<void, ServeError>;

// Pings the service manager's watchdog at half its interval, while the object lives.
class WatchdogPings {
 public:
  WatchdogPings(asio::io_context& io, sys::ServiceManager manager) : timer_(io), manager_(std::move(manager)) {
    // Without a watchdog interval no ping is ever scheduled.
    if (manager_.watchdog_interval) ping();
  }
  ~WatchdogPings() { timer_.cancel(); }

 private:
  void ping() {
    sys::report_service_alive(manager_);
    // Half the interval: a 30 s watchdog gets a ping every 15 s, which leaves slack for a late
    // timer.
    timer_.expires_after(*manager_.watchdog_interval / 2);
    timer_.async_wait([this, alive = std::weak_ptr<int>(alive_)](const boost::system::error_code& error) {
      // The weak_ptr to alive_ fails once the object is gone, so a completion that is already
      // queued does not touch freed members.
      if (!error && alive.lock()) ping();
    });
  }
  asio::steady_timer timer_;
  sys::ServiceManager manager_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Removes the login pages whose codes have expired, every half of a code's lifetime, while the
// object lives: a page that nobody opened goes soon after its code stops logging in.
class LoginPageSweeps {
 public:
  LoginPageSweeps(asio::io_context& io, std::filesystem::path state_folder)
      : timer_(io), state_folder_(std::move(state_folder)) {
    arm();
  }
  ~LoginPageSweeps() { timer_.cancel(); }

 private:
  void arm() {
    timer_.expires_after(login_code_lifetime / 2);
    timer_.async_wait([this, alive = std::weak_ptr<int>(alive_)](const boost::system::error_code& error) {
      if (error || !alive.lock()) return;
      remove_login_pages(state_folder_, std::nullopt);
      arm();
    });
  }
  asio::steady_timer timer_;
  std::filesystem::path state_folder_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

struct MainTask {
  ServerRuntime runtime;
  ServeMainInputs inputs;
};

asio::awaitable<Result> serve(MainTask task);

}  // namespace

void serve_main(const ServerRuntime& runtime, ServeMainInputs inputs, std::function<void(Result)> done) {
  asio::co_spawn(runtime.io, serve(MainTask{runtime, std::move(inputs)}),
                 [done = std::move(done)](std::exception_ptr failure, Result result) {
                   // An exception escaping the coroutine becomes state_not_recoverable, so done
                   // always receives a Result.
                   if (failure) result = std::unexpected(ServeError{std::make_error_code(std::errc::state_not_recoverable)});
                   done(std::move(result));
                 });
}

namespace {

asio::awaitable<Result> serve(MainTask task) {
  asio::io_context& io = task.runtime.io;
  BlockingPool& pool = task.runtime.pool;
  ServeMainInputs& inputs = task.inputs;

  // Rustic and the profiles, into the server's services with the registry that marks each run's
  // collection changed.
  auto server = std::make_shared<ServerContext>();
  auto services = std::make_shared<Services>();
  services->registry = server_run_registry(server->changes);
  const auto prepare = [&inputs, &services] { return inputs.prepare(services); };
  // on_pool gives none when prepare threw, which maps to state_not_recoverable; an error that
  // prepare returned is passed on as it is.
  auto prepared = co_await on_pool(pool, prepare);
  if (!prepared) co_return std::unexpected(ServeError{std::make_error_code(std::errc::state_not_recoverable)});
  if (!*prepared) co_return std::unexpected(ServeError{std::move(prepared->error())});
  auto configuration = std::make_shared<const Configuration>(std::move(prepared->value()));
  // Without services or a store the server cannot go on, because the store's folder is used for
  // the tokens, the watch, the UI opening and the login sweeps.
  if (!configuration->services || !configuration->services->store) {
    co_return std::unexpected(ServeError{std::make_error_code(std::errc::invalid_argument)});
  }
  const StateStore store = *configuration->services->store;

  // The listener, and the UI's address from where it is bound.
  auto listener = sys::listen_on_address(inputs.listen);
  if (!listener) co_return std::unexpected(ServeError{Fault{Fault::CannotListen{inputs.listen, listener.error()}}});
  // The address is read back from the bound listener, so the URL names the port actually bound,
  // even when port 0 let the system choose it.
  auto bound = sys::bound_address(listener->get());
  if (!bound) co_return std::unexpected(ServeError{bound.error()});
  const std::string base_url = ui_base_url(bound->address, bound->port);

  auto tokens = read_tokens(store.folder);
  if (!tokens) co_return std::unexpected(ServeError{std::move(tokens.error())});

  server->tokens = std::move(*tokens);
  server->started_at = configuration->services->now();
  server->listing_cache = new_listing_cache();
  replace_configuration(*server, configuration);
  const std::shared_ptr<WatchState> watch = inputs.watch ? inputs.watch : std::make_shared<WatchState>();
  std::unique_ptr<sys::FileWatch> watcher = watch_profile_and_runs_folders(store.folder, *server, watch);

  // A system wake marks every collection changed, so the next pass reconsiders all of them.
  const auto wake_ups = register_wake_notifications([changes = server->changes] { changes.mark_all_changed(); });
  if (inputs.tray && inputs.tray->start_task) {
    inputs.tray->start_task(TrayTaskStart{.runtime = task.runtime, .server = server, .base_url = base_url});
  }

  const auto announce = [&] {
    open_ui_logged_in(base_url, server->tokens, inputs.open, store, inputs.opener);
    return true;
  };
  // announce returns true only so that on_pool has a non-void result; that result is ignored.
  co_await on_pool(pool, announce);

  const auto resume = [&] {
    return resume_unfinished(
        store, ResumeServices{.log_configuration_warnings = [configuration] { log_configuration_warnings(*configuration); },
                              .start_missing_listings = [&server] { start_missing_listings(*server); },
                              .start_run = resume_start_run(*server)});
  };
  // Resumption runs on the pool before the web task starts; a throw maps to state_not_recoverable,
  // as it does for prepare.
  auto resumed = co_await on_pool(pool, resume);
  if (!resumed) co_return std::unexpected(ServeError{std::make_error_code(std::errc::state_not_recoverable)});
  if (!*resumed) co_return std::unexpected(ServeError{std::move(resumed->error())});

  Bell bell(io);
  // Shared with the web task's end callback. The ringer posts the cancel to the io thread, so
  // on_end may be called from any thread.
  auto web_ended = std::make_shared<bool>(false);
  inputs.start_web_task(WebTaskStart{.io = io,
                                     .pool = pool,
                                     .listener = std::move(*listener),
                                     .server = server,
                                     .on_end = [web_ended, ring = bell.ringer()] {
                                       *web_ended = true;
                                       ring();
                                     }});

  NotificationWatch stop(io, bell, stop_notification());
  sys::report_service_status(inputs.service_manager, sys::ServiceState::Running);
  if (inputs.on_ready) inputs.on_ready();
  WatchdogPings pings(io, inputs.service_manager);
  LoginPageSweeps sweeps(io, store.folder);

  // The wait loop: a pass, then the first of a stop, a change of the profiles, a wake and the
  // due time.
  {
    DueTimeWait due_wait(io, inputs.due_time);
    bool due_reached = false;
    const Subscription woken = server->wake.on_notify(bell.ringer());
    const Subscription watched = watch->signal.on_notify(bell.ringer());
    for (;;) {
      const auto pass = [&server] { return scheduler_pass(*server); };
      // A pass that threw gives none, which is passed to the due wait as no moment.
      auto next = co_await on_pool(pool, pass);
      // Reset before the new due wait starts, so a due time from the previous round is not taken
      // as this round's.
      due_reached = false;
      due_wait.start(next ? *next : std::nullopt, [&due_reached, &bell] {
        due_reached = true;
        bell.ring();
      });
      enum class Event { Stop, ProfilesChanged, Woken, Due } event;
      for (;;) {
        // Re-armed each round, because the watch drops its descriptor after ringing; take comes
        // after arming, so a permit stored just before is still seen.
        stop.arm();
        // Checked in this order, so a stop wins over a profile change, a wake or a due time that
        // is stored at the same moment.
        if (stop.take()) { event = Event::Stop; break; }
        if (watch->signal.take()) { event = Event::ProfilesChanged; break; }
        if (server->wake.take()) { event = Event::Woken; break; }
        if (due_reached) { event = Event::Due; break; }
        co_await bell.wait();
      }
      if (event == Event::Stop) break;
      if (event == Event::Due) server->changes.mark_all_changed();
      if (event == Event::ProfilesChanged) {
        // The fold delay lets edits made in a quick burst be read by one reload.
        asio::steady_timer fold(io, inputs.reload_fold);
        boost::system::error_code ignored;
        co_await fold.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        const auto reload = [&] {
          reload_profiles(*server, *watch, current_profile_loader(*server), inputs.service_manager);
          return true;
        };
        co_await on_pool(pool, reload);
      }
    }
  }

  // The stop: the runs are asked to stop and waited for, at most until the drain's end or one
  // more stop request.
  sys::report_service_status(inputs.service_manager, sys::ServiceState::StopPending, stop_wait_hint);
  watcher.reset();
  server->services->request_stop();
  {
    // Each run's end marks its collection changed, and this subscription rings the bell then, so
    // the running count is checked again as each run ends.
    const Subscription changed = server->changes.on_change(bell.ringer());
    const auto deadline = asio::steady_timer::clock_type::now() + run_drain_limit;
    // A second stop request or run_drain_limit ends the drain early; runs still going end with the
    // child kill below.
    while (server->running_runs.load() != 0) {
      stop.arm();
      if (stop.take()) break;
      const bool passed = co_await bell.wait(deadline);
      if (passed) break;
    }
  }
  stop.cancel();

  server->shutdown.set();
  const auto web_deadline = asio::steady_timer::clock_type::now() + web_task_stop_limit;
  // The web task's end sets web_ended and rings the bell, so this wait lasts at most
  // web_task_stop_limit.
  while (!*web_ended) {
    const bool passed = co_await bell.wait(web_deadline);
    if (passed) break;
  }
  // Runs that outlasted the drain end with their children.
  sys::kill_child_process_groups();
  // The listings go with the stop; a page still at work keeps the one it holds.
  server->listing_cache->clear();
  co_return Result{};
}

}  // namespace

}  // namespace quarrytide
