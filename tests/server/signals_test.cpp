// The server's signals: the stored permit of a wake, the shutdown flag for late listeners, the
// change counters and the notice channel's room, and subscriptions that end with their handle.
#include "server/signals.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "server/server_context.hpp"
#include "server/ui_events.hpp"
#include "server/watch_state.hpp"

namespace quarrytide {
namespace {

TEST(WakeSignal, KeepsOnePermitForTheNextLook) {
  WakeSignal wake;
  EXPECT_FALSE(wake.take());
  // A wake keeps at most one permit: two notifications give one successful `take`.
  wake.notify();
  wake.notify();
  EXPECT_TRUE(wake.take());
  EXPECT_FALSE(wake.take());  // two notifications count as one

  int calls = 0;
  wake.notify();
  {
    // A permit waiting when the listener comes is announced at once.
    Subscription subscription = wake.on_notify([&] { ++calls; });
    // The waiting permit calls the new listener at once, so `calls` is already 1.
    EXPECT_EQ(calls, 1);
    wake.notify();
    EXPECT_EQ(calls, 2);
  }
  // After the handle's scope ends, a notification still stores a permit but calls no one.
  wake.notify();
  EXPECT_EQ(calls, 2);  // the handle ended: no more calls
  EXPECT_TRUE(wake.take());
}

TEST(ShutdownSignal, ALateListenerIsCalledAtOnceAndTheFlagIsSetOnce) {
  ShutdownSignal shutdown;
  int early = 0;
  int late = 0;
  Subscription first = shutdown.on_set([&] { ++early; });
  EXPECT_FALSE(shutdown.is_set());
  shutdown.set();
  // The second `set` does not call the early listener again, so `early` stays 1.
  shutdown.set();
  EXPECT_TRUE(shutdown.is_set());
  EXPECT_EQ(early, 1);
  Subscription second = shutdown.on_set([&] { ++late; });
  EXPECT_EQ(late, 1);
}

// Each mark raises one global counter: home 1, all 2, work 3, home 4. A collection keeps the
// counter of its last mark, so home is 4 and work is 3. Marks through either copy change one
// shared state, and the copy's listener is woken by all four.
TEST(ChangeSignal, MarksCarryTheGlobalCounterAndCopiesShareTheSignal) {
  ChangeSignal changes;
  const ChangeSignal copy = changes;
  int woken = 0;
  Subscription subscription = copy.on_change([&] { ++woken; });

  changes.mark_collection_changed("home");
  changes.mark_all_changed();
  copy.mark_collection_changed("work");
  changes.mark_collection_changed("home");
  const ChangeSignalValue value = copy.current();
  EXPECT_EQ(value.counter, 4u);
  EXPECT_EQ(value.all_changed_at, 2u);
  EXPECT_EQ(value.per_collection, (std::map<std::string, std::uint64_t, std::less<>>{{"home", 4}, {"work", 3}}));
  EXPECT_EQ(woken, 4);
}

TEST(ChangeSignal, TheServerRegistryMarksTheCollectionOfARunThatChanged) {
  ChangeSignal changes;
  // Two marks of all changes bring the counter to 2, so the observer's mark of "home" records 3.
  changes.mark_all_changed();
  changes.mark_all_changed();
  const auto registry = server_run_registry(changes);
  (*registry->observer())("home");
  EXPECT_EQ(changes.current().per_collection.at("home"), 3u);
}

TEST(Subscription, ARemovedListenerIsNotCalledWhileOthersAre) {
  Listeners listeners;
  std::atomic<int> a = 0;
  std::atomic<int> b = 0;
  Subscription first = listeners.add([&] { ++a; });
  Subscription second = listeners.add([&] { ++b; });
  // A listener may end its own subscription while it runs.
  Subscription self;
  // The listener ends its own subscription during `call_all`, and this must not disturb the other
  // listeners.
  self = listeners.add([&] { self.reset(); });
  listeners.call_all();
  first.reset();
  EXPECT_FALSE(first.active());
  EXPECT_FALSE(self.active());
  // After the first call (a 1, b 1), only `second` remains active, so b reaches 2 and a stays 1.
  listeners.call_all();
  EXPECT_EQ(a.load(), 1);
  EXPECT_EQ(b.load(), 2);

  // A removal from another thread waits for a call that runs.
  std::atomic<bool> inside = false;
  std::atomic<bool> release = false;
  std::atomic<bool> after = false;
  Subscription slow = listeners.add([&] {
    inside = true;
    while (!release) std::this_thread::yield();
    after = true;
  });
  // The caller is held inside the slow listener until `release`, so the remover's `reset` starts
  // while the call is still running.
  std::jthread caller([&] { listeners.call_all(); });
  while (!inside) std::this_thread::yield();
  std::jthread remover([&] {
    slow.reset();
    // `after` must already be true, which shows that `reset` returned only after the running call
    // finished.
    EXPECT_TRUE(after.load());
  });
  release = true;
}

TEST(UiEvents, AReceiverTooFarBehindLearnsHowManyItLost) {
  UiEvents events;
  auto notice = [](int i) { return Notice{notice::RunFailed{std::to_string(i), run_result::Error{"x"}}}; };
  // Notice 0 is sent before any receiver exists, so `behind` starts unread at notice 1.
  events.send(notice(0));  // before the subscription: not received
  UiEvents::Receiver behind = events.subscribe();
  UiEvents::Receiver current = events.subscribe();
  int sent = 0;
  // Only the 17 sends after this line are counted.
  Subscription counting = events.on_send([&] { ++sent; });

  for (int i = 1; i <= 3; ++i) events.send(notice(i));
  UiEvents::Received first = current.receive();
  EXPECT_EQ(first.lost, 0u);
  ASSERT_EQ(first.events.size(), 3u);
  EXPECT_EQ(std::get<notice::RunFailed>(first.events[0]).collection, "1");

  for (int i = 4; i <= 17; ++i) events.send(notice(i));
  UiEvents::Received late = behind.receive();
  EXPECT_EQ(late.lost, 1u);
  // `behind` was owed notices 1 to 17 and lost one, keeping 2 to 17, so `room` works out to 16.
  ASSERT_EQ(late.events.size(), UiEvents::room);
  EXPECT_EQ(std::get<notice::RunFailed>(late.events.front()).collection, "2");
  EXPECT_EQ(std::get<notice::RunFailed>(late.events.back()).collection, "17");
  // `current` had read 1 to 3, so it gets 4 to 17 (14 notices), within `room` and with nothing
  // lost.
  EXPECT_EQ(current.receive().events.size(), 14u);
  EXPECT_TRUE(behind.receive().events.empty());
  EXPECT_EQ(sent, 17);
}

// The duplicate "/p/work.toml" comes back once, the files come sorted by path, and a second take
// finds nothing.
TEST(WatchState, ChangedFilesComeOnceInPathOrderAndAreTaken) {
  WatchState watch;
  add_changed_file(watch, "/p/work.toml");
  add_changed_file(watch, "/p/a/b.toml");
  add_changed_file(watch, "/p/work.toml");
  EXPECT_TRUE(watch.signal.take());
  EXPECT_EQ(take_changed_files(watch), (std::vector<std::string>{"/p/a/b.toml", "/p/work.toml"}));
  EXPECT_TRUE(take_changed_files(watch).empty());
}

}  // namespace
}  // namespace quarrytide
