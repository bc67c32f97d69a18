/*
 * Connects the tray to the server process. The starter declines when the process is elevated, when
 * no session bus opens, or when the channel or quit notification cannot be made. Otherwise it
 * starts the tray thread and returns a TrayLink. Clicks arrive on the tray thread and go through
 * on_tray_menu. The context shares an OpenTarget that stays empty until start_task records the
 * server's base URL and store, so Open does nothing before then. Both TrayLink closures share the
 * RunningTray. Its quit notification ends the thread, and stop joins it.
 */
#include "tray/tray_starter.hpp"

#include <mutex>
#include <thread>

#include "runs/events.hpp"
#include "server/fault.hpp"
#include "server/server_context.hpp"
#include "server/stop_sources.hpp"
#include "sys/bus_connection.hpp"
#include "sys/platform.hpp"
#include "tray/tray_task.hpp"
#include "tray/tray_thread.hpp"

namespace quarrytide {

namespace {

// Where "open" leads once the server is up: its base URL and its state store.
class OpenTarget {
 public:
  // start_task sets the target on another thread than the tray thread that reads it, hence the
  // mutex.
  void set(std::string base_url, StateStore store) {
    const std::lock_guard lock(mutex_);
    target_.emplace(std::move(base_url), std::move(store));
  }
  void open(const DesktopOpener& opener) const {
    std::optional<std::pair<std::string, StateStore>> target;
    {
      const std::lock_guard lock(mutex_);
      target = target_;
    }
    if (!target) return;
    auto opened = open_login_page(target->first, target->second, opener);
    // A failure surfaces only as a NotOpened server event carrying the fault chain's text.
    if (!opened) emit_server_event(std::nullopt, server_event::NotOpened{fault_chain_text(opened.error())});
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::pair<std::string, StateStore>> target_;
};

// The running tray thread; its end signals the quit and joins the thread.
class RunningTray {
 public:
  RunningTray(sys::Notification quit, std::shared_ptr<TrayChannel> channel)
      : quit_(std::move(quit)), channel_(std::move(channel)) {}
  // A second stop finds the thread already joined and only notifies again.
  ~RunningTray() { stop(); }
  RunningTray(const RunningTray&) = delete;
  RunningTray& operator=(const RunningTray&) = delete;

  void start(sys::BusConnection bus, TrayThreadInputs inputs) {
    // The thread gets a pointer to quit_. It stays valid because the RunningTray lives on the
    // heap, shared by the TrayLink closures, and stop joins the thread before quit_ can go away.
    inputs.quit = &quit_;
    // The std::thread constructor throws std::system_error when no thread can be started;
    // tray_starter catches it.
    thread_ = std::thread(run_tray, std::move(bus), std::move(inputs));
  }
  void stop() {
    quit_.notify();
    if (thread_.joinable()) thread_.join();
  }
  const std::shared_ptr<TrayChannel>& channel() const { return channel_; }

 private:
  sys::Notification quit_;
  std::shared_ptr<TrayChannel> channel_;
  std::thread thread_;
};

}  // namespace

void on_tray_menu(std::string_view id, const TrayMenuContext& context) {
  if (id == tray_id::quit) {
    if (context.stop) context.stop->notify();
    return;
  }
  if (id == tray_id::at_login || id == tray_id::auto_update) {
    const SwitchKind kind = id == tray_id::at_login ? SwitchKind::AtLogin : SwitchKind::AutoUpdate;
    // Whether or not the toggle failed, the refresh below is still asked for, so the menu shows
    // the switch as it now stands.
    if (auto toggled = toggle_switch(kind, context.places); !toggled) {
      emit_log_event(std::nullopt, log_event::Error{std::move(toggled.error())});
    }
    if (context.refresh) context.refresh->notify();
    return;
  }
  if (id == tray_id::open) {
    if (context.open_ui) context.open_ui();
    return;
  }
  // Any id that is not a fixed one is treated as a link and handed to the opener; its result is
  // not looked at.
  if (context.opener) (void)context.opener(id);
}

TrayStarter tray_starter(TrayOptions options) {
  return [options = std::move(options)]() -> std::optional<TrayLink> {
    if (sys::platform().is_process_elevated()) return std::nullopt;
    sys::BusConnection bus = sys::open_session_bus();
    if (!bus) return std::nullopt;
    auto channel = TrayChannel::create();
    auto quit = sys::Notification::create();
    // Any of these failures leaves the process without a tray.
    if (!channel || !quit) return std::nullopt;

    const SwitchPlaces places = switch_places(options.write_autostart);
    const auto target = std::make_shared<OpenTarget>();
    // The context is moved into the thread's menu callback. It reaches the shared OpenTarget
    // through a shared_ptr, so a click before the server is up finds an empty target.
    TrayMenuContext context{.places = places,
                            .open_ui = [target, opener = options.opener] { target->open(opener); },
                            .opener = options.opener,
                            .stop = &stop_notification(),
                            .refresh = &tray_refresh()};
    auto running = std::make_shared<RunningTray>(std::move(*quit), *channel);
    try {
      running->start(std::move(bus), TrayThreadInputs{.channel = *channel,
                                                      .refresh = &tray_refresh(),
                                                      .on_menu = [context = std::move(context)](std::string_view id) {
                                                        on_tray_menu(id, context);
                                                      }});
    } catch (const std::system_error&) {
      return std::nullopt;
    }
    return TrayLink{
        .quit = [running] { running->stop(); },
        .start_task =
            [running, target, places](const TrayTaskStart& start) {
              // The Open target is set only when the configuration has a services store; without
              // one, Open stays a no-op.
              const auto configuration = configuration_snapshot(*start.server);
              if (configuration && configuration->services && configuration->services->store) {
                target->set(start.base_url, *configuration->services->store);
              }
              // Each send goes through the channel the tray thread reads from. The switch states
              // are recomputed from the captured places on every call.
              tray_task(TrayTaskInputs{
                  .start = start,
                  .send = [channel = running->channel()](TrayUpdate update) { return channel->send(std::move(update)); },
                  .switch_states = [places] { return switch_states(places); }});
            },
    };
  };
}

}  // namespace quarrytide
