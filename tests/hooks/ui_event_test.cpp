/*
 * Checks the queue that carries events from the engine's threads to the window. Senders can be
 * copied and used from several threads; one receiver takes events without waiting and gets an
 * empty answer when there are none. A wake callback tells the receiver to drain, and it runs once
 * per drain rather than once per event, so a receiver must keep taking events until the queue is
 * empty. The threaded tests check that nothing is lost under that rule and that each sender's
 * order is kept.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hooks/ui_event.hpp"

namespace lumvar {
namespace {

TEST(UiChannel, DeliversInOrderWithoutWaiting) {
  auto [tx, rx] = make_ui_channel();
  EXPECT_FALSE(rx.try_receive().has_value());
  EXPECT_TRUE(tx.send(UiEvent::log("a")));
  EXPECT_TRUE(tx.send(UiEvent::serving("b", 2121)));
  EXPECT_TRUE(tx.send(UiEvent::failed("c")));
  EXPECT_EQ(rx.try_receive(), UiEvent::log("a"));
  EXPECT_EQ(rx.try_receive(), UiEvent::serving("b", 2121));
  EXPECT_EQ(rx.try_receive(), UiEvent::failed("c"));
  EXPECT_FALSE(rx.try_receive().has_value());
}

// A tagged sender stamps its start on every kind of event; its source stays untagged.
TEST(UiChannel, ATaggedSenderStampsEveryEvent) {
  auto [tx, rx] = make_ui_channel();
  // Tagging gives a second sender on the same queue; tx goes on sending generation 0, as the
  // fourth event shows.
  const UiEventSender tagged = tx.tagged(5);
  tagged.send(UiEvent::log("a", ActivityKind::Upload));
  tagged.send(UiEvent{ui_event::Stopped{}});
  tagged.send(UiEvent{ui_event::ChoicesFound{{"127.0.0.1"}, true}});
  tx.send(UiEvent::failed("b"));
  for (std::uint64_t expected : {5, 5, 5, 0}) {
    const auto e = rx.try_receive();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->generation, expected);
  }
}

// The receiver is moved into an inner block and destroyed at its end. Both the sender and the copy
// made earlier then return false, as does a default-made sender, which never had a channel.
TEST(UiChannel, SendAfterReceiverIsGoneIsDroppedQuietly) {
  auto [tx, rx] = make_ui_channel();
  UiEventSender copy = tx;
  { UiEventReceiver gone = std::move(rx); }
  EXPECT_FALSE(tx.send(UiEvent::log("late")));
  EXPECT_FALSE(copy.send(UiEvent::log("late")));
  EXPECT_FALSE(UiEventSender{}.send(UiEvent::log("nowhere")));
}

TEST(UiChannel, WakeRunsOncePerDrain) {
  auto [tx, rx] = make_ui_channel();
  std::atomic<int> wakes = 0;
  rx.set_wake([&] { ++wakes; });
  // A burst wakes the receiver once; it takes the whole burst.
  tx.send(UiEvent::log("1"));
  tx.send(UiEvent::log("2"));
  // Read straight after the sends with no waiting, since the callback has run by the time send
  // returns.
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_EQ(rx.try_receive(), UiEvent::log("1"));
  tx.send(UiEvent::log("3"));  // queue not yet empty: no new wake-up
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_EQ(rx.try_receive(), UiEvent::log("2"));
  EXPECT_EQ(rx.try_receive(), UiEvent::log("3"));
  EXPECT_FALSE(rx.try_receive());
  // Drained: the next event wakes it again.
  tx.send(UiEvent::log("4"));
  EXPECT_EQ(wakes.load(), 2);
  EXPECT_TRUE(rx.try_receive());
  rx.set_wake(nullptr);
  tx.send(UiEvent::log("5"));
  EXPECT_EQ(wakes.load(), 2);
}

// Senders racing a receiver that drains on every wake-up: whatever the
// interleaving, every event is taken, so no wake-up was lost.
TEST(UiChannel, NoEventIsStrandedByTheWakeRule) {
  auto [tx, rx] = make_ui_channel();
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by the mutex: the callback raises it on the sending threads and the loop below clears
  // it.
  int pending_wakes = 0;
  rx.set_wake([&] {
    std::lock_guard lock(mutex);
    ++pending_wakes;
    cv.notify_one();
  });
  constexpr int kSenders = 4, kEach = 5000;
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t)
    senders.emplace_back([tx = tx] {
      for (int i = 0; i < kEach; ++i) tx.send(UiEvent::log("x"));
    });
  int received = 0;
  bool stalled = false;
  while (received < kSenders * kEach) {
    std::unique_lock lock(mutex);
    // The time limit turns a lost wake-up into a failed test instead of a hang.
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return pending_wakes > 0; })) {
      stalled = true;  // an event sits in the queue and nobody woke us
      break;
    }
    // Cleared before draining, not after: a wake-up that comes during the drain is then kept and
    // leads to another round.
    pending_wakes = 0;
    lock.unlock();
    while (rx.try_receive()) ++received;
  }
  for (auto& s : senders) s.join();
  EXPECT_FALSE(stalled);
  EXPECT_EQ(received, kSenders * kEach);
}

TEST(UiChannel, ManySendersKeepTheirOwnOrder) {
  auto [tx, rx] = make_ui_channel();
  constexpr int kThreads = 4;
  constexpr int kEach = 2500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t, sender = tx] {
      for (int i = 0; i < kEach; ++i) sender.send(UiEvent::log(std::to_string(t) + ":" + std::to_string(i)));
    });
  }
  for (auto& th : threads) th.join();
  // A missing entry starts at 0, which is the first number each sender uses.
  std::map<int, int> next;
  int total = 0;
  while (auto e = rx.try_receive()) {
    // The text is "sender:number", so "2:17" must come right after "2:16", whatever the other
    // senders put between them.
    const std::string& text = std::get<ui_event::Log>(e->what).text;
    const auto colon = text.find(':');
    const int t = std::stoi(text.substr(0, colon));
    const int i = std::stoi(text.substr(colon + 1));
    EXPECT_EQ(i, next[t]) << "sender " << t;
    next[t] = i + 1;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kEach);
}

}  // namespace
}  // namespace lumvar
