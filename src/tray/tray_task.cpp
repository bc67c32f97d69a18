/*
 * Runs the tray's status loop as a coroutine on the server's io_context. Each pass takes a fresh
 * configuration snapshot, computes the health lines on the blocking pool, and sends an update when
 * the lines changed or nothing has been sent since the start or a refresh; only then are the
 * switches read again. TaskWaits turns the server's change and shutdown events and the refresh
 * notification into stored flags plus one bell the loop waits on. After every wake-up comes one
 * delay before the next pass. Any event that arrives during a pass or its delay leaves its flag
 * set, so it is handled at the next wait.
 */
#include "tray/tray_task.hpp"

#include <boost/asio/detached.hpp>

#include "base/i18n.hpp"
#include "profiles/collection.hpp"
#include "runs/run_texts.hpp"
#include "server/route.hpp"
#include "server/runtime_waits.hpp"
#include "server/server_context.hpp"

namespace quarrytide {

namespace {

namespace asio = boost::asio;

// The task's waits: a change marked, a refresh asked for, the server's shutdown. Each stores its
// event and rings the bell; the loop looks at what is stored.
class TaskWaits {
 public:
  // Both subscriptions hold callbacks from flag_setter, so a change or a shutdown sets its flag
  // and rings the same bell the refresh watch rings.
  TaskWaits(asio::io_context& io, ServerContext& server, const sys::Notification& refresh)
      : io_(io), bell_(io), refresh_(io, bell_, refresh) {
    changed_sub_ = server.changes.on_change(flag_setter(changed_));
    shutdown_sub_ = server.shutdown.on_set(flag_setter(shutdown_));
  }
  TaskWaits(const TaskWaits&) = delete;
  TaskWaits& operator=(const TaskWaits&) = delete;

  bool shut_down() const { return *shutdown_; }
  // Clears the flag as it reads it, so any number of changes since the last look cost one break
  // out of the wait.
  bool take_change() { return std::exchange(*changed_, false); }
  bool take_refresh() { return refresh_.take(); }
  asio::awaitable<void> wait() {
    // The refresh watch is armed again before every wait; the bell then wakes the wait for any of
    // the three sources.
    refresh_.arm();
    co_await bell_.wait();
  }

 private:
  // The flag is written by a job posted onto the io_context, so it is set on the runtime's thread
  // where the loop reads it. The weak_ptr makes that job do nothing once TaskWaits is gone.
  std::function<void()> flag_setter(const std::shared_ptr<bool>& flag) {
    return [&io = io_, flag = std::weak_ptr<bool>(flag), ring = bell_.ringer()] {
      asio::post(io, [flag] {
        if (auto held = flag.lock()) *held = true;
      });
      ring();
    };
  }

  asio::io_context& io_;
  Bell bell_;
  NotificationWatch refresh_;
  std::shared_ptr<bool> changed_ = std::make_shared<bool>(false);
  std::shared_ptr<bool> shutdown_ = std::make_shared<bool>(false);
  Subscription changed_sub_;
  Subscription shutdown_sub_;
};

std::string without_trailing_slashes(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url);
}

// With an injected delay, a timer set to SteadyTime::max is cancelled when `resume` runs;
// otherwise it is a timer of tray_pass_delay. The weak_ptr lets a late resume do nothing after the
// wait has ended.
asio::awaitable<void> delay_pass(asio::io_context& io, const TrayDelay& delay) {
  if (delay) {
    const auto resumed = std::make_shared<asio::steady_timer>(io, SteadyTime::max());
    delay([&io, weak = std::weak_ptr<asio::steady_timer>(resumed)] {
      asio::post(io, [weak] {
        if (auto timer = weak.lock()) timer->cancel();
      });
    });
    boost::system::error_code ignored;
    // The wait ends only by cancellation, so its aborted error is the expected result and is
    // ignored.
    co_await resumed->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_return;
  }
  asio::steady_timer timer(io, tray_pass_delay);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// The inputs are held by shared_ptr so they outlive every suspension of the coroutine.
asio::awaitable<void> run_task(std::shared_ptr<TrayTaskInputs> inputs) {
  asio::io_context& io = inputs->start.runtime.io;
  BlockingPool& pool = inputs->start.runtime.pool;
  const std::shared_ptr<ServerContext> server = inputs->start.server;
  const std::string link_base = without_trailing_slashes(inputs->start.base_url);
  TaskWaits waits(io, *server, *inputs->refresh);
  // Empty means no update has been sent since the start or the last refresh; that forces a send
  // and a new read of the switches.
  std::optional<std::vector<TrayLine>> last_lines;
  std::vector<TraySwitch> switches;
  for (;;) {
    const std::shared_ptr<const Configuration> configuration = configuration_snapshot(*server);
    const auto health = [&] {
      // Without a loaded configuration the pass sends no lines.
      return configuration ? inputs->health_pass(*configuration, link_base) : std::vector<TrayLine>{};
    };
    auto computed = co_await on_pool(pool, health);
    std::vector<TrayLine> lines = computed ? std::move(*computed) : std::vector<TrayLine>{};
    // Shutdown is checked after each suspension, so nothing is sent once the server has begun to
    // end.
    if (waits.shut_down()) co_return;
    bool send = !last_lines || lines != *last_lines;
    // Otherwise the switches read last time are sent again with the new lines.
    if (!last_lines) {
      const auto read = [&] { return inputs->switch_states ? inputs->switch_states() : std::vector<TraySwitch>{}; };
      auto states = co_await on_pool(pool, read);
      switches = states ? std::move(*states) : std::vector<TraySwitch>{};
      if (waits.shut_down()) co_return;
    }
    // A false result only means the tray thread has ended; the loop goes on until shutdown.
    if (send) (void)inputs->send(TrayUpdate{.lines = lines, .switches = switches});
    last_lines = std::move(lines);

    if (inputs->on_wait) inputs->on_wait();
    // Shutdown wins over a change, and a change over a refresh. A refresh that is pending together
    // with a change stays stored and is taken at the next wait.
    for (;;) {
      if (waits.shut_down()) co_return;
      if (waits.take_change()) break;
      if (waits.take_refresh()) {
        last_lines.reset();
        break;
      }
      co_await waits.wait();
    }
    // The delay follows the wake-up. Changes during it set the flag again and cause exactly one
    // more pass.
    co_await delay_pass(io, inputs->delay);
    if (waits.shut_down()) co_return;
  }
}

}  // namespace

const sys::Notification& tray_refresh() {
  // Created once, on the first call. A failure to create the notification terminates the process.
  static const sys::Notification notification = [] {
    auto created = sys::Notification::create();
    if (!created) std::terminate();
    return std::move(*created);
  }();
  return notification;
}

// Lines pair with collection names by position. With three entries and two names, the third line
// has no link. The unconfigured line comes last.
std::vector<TrayLine> tray_health_text(std::string_view link_base, const std::vector<TrayHealthEntry>& entries,
                                       const std::vector<std::string>& collections,
                                       std::optional<Unconfigured> unconfigured) {
  std::vector<TrayLine> lines;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TrayHealthEntry& entry = entries[i];
    TrayLine line{.text = entry.name + ": " + display_level_word(static_cast<ResultLevel>(entry.level)),
                  .level = entry.level};
    if (i < collections.size()) {
      line.link = std::string(link_base) + page_link_path(Route{.kind = RouteKind::Collection, .collection = collections[i]});
    }
    lines.push_back(std::move(line));
  }
  if (unconfigured) {
    lines.push_back(TrayLine{.text = write_unconfigured_text(*unconfigured),
                             .link = std::string(link_base) + page_link_path(Route{.kind = RouteKind::Setup}),
                             .level = static_cast<std::uint8_t>(*unconfigured == Unconfigured::New ? 1 : 2)});
  }
  return lines;
}

std::vector<TrayLine> tray_health_pass(const Configuration& configuration, std::string_view link_base) {
  std::vector<TrayHealthEntry> entries;
  // Report entries and collection names are matched by position in tray_health_text.
  for (const CollectionHealth& health : collection_health_report(configuration)) {
    entries.push_back(TrayHealthEntry{.name = health.title, .level = static_cast<std::uint8_t>(health.level)});
  }
  std::vector<std::string> names;
  for (const Collection& collection : list_collections(configuration)) names.push_back(collection.name());
  return tray_health_text(link_base, entries, names, unconfigured_state(configuration));
}

void tray_task(TrayTaskInputs inputs) {
  // Moves the inputs into shared ownership and spawns the loop detached, so the call returns at
  // once.
  auto shared = std::make_shared<TrayTaskInputs>(std::move(inputs));
  asio::io_context& io = shared->start.runtime.io;
  asio::co_spawn(io, run_task(std::move(shared)), asio::detached);
}

}  // namespace quarrytide
