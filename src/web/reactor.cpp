/*
 * Adapts an Asio posix stream descriptor to ReadableWatch. arm starts at most one wait for
 * readability, and the destructor hands the descriptor back without closing it. The alive_ token
 * lets a completion that arrives after the watch is gone return without touching it.
 */
#include "web/reactor.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace quarrytide {

namespace {

class AsioReadableWatch final : public ReadableWatch {
 public:
  AsioReadableWatch(boost::asio::io_context& runtime, int fd) : descriptor_(runtime, fd) {}
  // The descriptor goes back to its owner unclosed; what is armed is cancelled.
  ~AsioReadableWatch() override { descriptor_.release(); }

  void arm(std::function<void()> ready) override {
    if (armed_) return;
    armed_ = true;
    descriptor_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                           [this, alive = std::weak_ptr<int>(alive_), ready = std::move(ready)](
                               const boost::system::error_code& error) {
                             // The handler may run after the watch is destroyed. The expired weak
                             // pointer then keeps it from touching this.
                             if (!alive.lock()) return;
                             // Cleared before the abort check, so a cancelled wait can be armed
                             // again.
                             armed_ = false;
                             if (error == boost::asio::error::operation_aborted) return;
                             ready();
                           });
  }

 private:
  boost::asio::posix::stream_descriptor descriptor_;
  bool armed_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace

std::unique_ptr<ReadableWatch> Reactor::watch_readable(int fd) {
  return std::make_unique<AsioReadableWatch>(runtime_, fd);
}

}  // namespace quarrytide
