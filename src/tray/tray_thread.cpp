/*
 * Carries updates from the status task to the tray thread and serves the tray item on the bus.
 * TrayChannel is a mutex-guarded deque with a wake notification: send queues under the lock and
 * then notifies, and take_all drains. run_tray processes bus traffic, forwards menu clicks, then
 * waits on the bus descriptor, the channel's wake and quit. On a wake it shows every queued update
 * in order. The channel is closed when the loop ends, so later sends return false.
 */
#include "tray/tray_thread.hpp"

#include "base/try.hpp"
#include "sys/descriptor_wait.hpp"
#include "sys/status_notifier_item.hpp"

namespace quarrytide {

std::expected<std::shared_ptr<TrayChannel>, std::error_code> TrayChannel::create() {
  auto wake = QT_TRY(sys::Notification::create());
  return std::shared_ptr<TrayChannel>(new TrayChannel(std::move(wake)));
}

bool TrayChannel::send(TrayUpdate update) {
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(update));
  }
  // The notify happens after the lock is released; the thread drains the whole queue on each wake,
  // so one notification covers several sends.
  wake_.notify();
  return true;
}

std::vector<TrayUpdate> TrayChannel::take_all() {
  const std::lock_guard lock(mutex_);
  std::vector<TrayUpdate> taken(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return taken;
}

void TrayChannel::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  // Updates still queued at close are dropped.
  queue_.clear();
}

namespace {

sys::StatusItemContent content_of(const TrayUpdate& update, bool dark) {
  return sys::StatusItemContent{.menu = tray_menu(update),
                                .tooltip = tray_tooltip(update),
                                .icon_size = tray_icon_size,
                                .icon = tray_icon_pixmap(tray_badge(update), dark)};
}

}  // namespace

void run_tray(sys::BusConnection bus, TrayThreadInputs inputs) {
  const TrayChannel& channel = *inputs.channel;
  const auto item = sys::StatusNotifierItem::start(std::move(bus), [refresh = inputs.refresh] {
    // Called when the desktop's colour scheme changes, so the status task sends a fresh update
    // built for the new scheme.
    if (refresh) refresh->notify();
  });
  while (item) {
    if (!item->process()) break;
    for (const std::string& id : item->take_clicks()) {
      if (inputs.on_menu) inputs.on_menu(id);
    }
    const auto connection = item->descriptor();
    if (!connection) break;
    sys::WatchedDescriptor watched[3] = {*connection,
                                         {.fd = channel.wake().fd()},
                                         {.fd = inputs.quit ? inputs.quit->fd() : -1}};
    if (!sys::wait_for_descriptors(watched, item->timeout())) break;
    // Quit is tested before the channel, so updates pending at quit are never shown.
    if (watched[2].ready && inputs.quit->try_take()) break;
    if (watched[1].ready && channel.wake().try_take()) {
      // The dark flag is read for each update, so the icon follows the current scheme.
      for (const TrayUpdate& update : inputs.channel->take_all()) item->show(content_of(update, item->dark()));
    }
  }
  inputs.channel->close();
}

}  // namespace quarrytide
