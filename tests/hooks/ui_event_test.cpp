#include <gtest/gtest.h>

#include <atomic>
#include <map>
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
  EXPECT_TRUE(tx.send(UiEvent::serving("b")));
  EXPECT_TRUE(tx.send(UiEvent::failed("c")));
  EXPECT_EQ(rx.try_receive(), UiEvent::log("a"));
  EXPECT_EQ(rx.try_receive(), UiEvent::serving("b"));
  EXPECT_EQ(rx.try_receive(), UiEvent::failed("c"));
  EXPECT_FALSE(rx.try_receive().has_value());
}

TEST(UiChannel, SendAfterReceiverIsGoneIsDroppedQuietly) {
  auto [tx, rx] = make_ui_channel();
  UiEventSender copy = tx;
  { UiEventReceiver gone = std::move(rx); }
  EXPECT_FALSE(tx.send(UiEvent::log("late")));
  EXPECT_FALSE(copy.send(UiEvent::log("late")));
  EXPECT_FALSE(UiEventSender{}.send(UiEvent::log("nowhere")));
}

TEST(UiChannel, WakeRunsAfterEverySend) {
  auto [tx, rx] = make_ui_channel();
  std::atomic<int> wakes = 0;
  rx.set_wake([&] {
    // The event is already queued when the wake-up runs.
    ++wakes;
  });
  tx.send(UiEvent::log("1"));
  tx.send(UiEvent::log("2"));
  EXPECT_EQ(wakes.load(), 2);
  rx.set_wake(nullptr);
  tx.send(UiEvent::log("3"));
  EXPECT_EQ(wakes.load(), 2);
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
  std::map<int, int> next;
  int total = 0;
  while (auto e = rx.try_receive()) {
    const auto colon = e->text.find(':');
    const int t = std::stoi(e->text.substr(0, colon));
    const int i = std::stoi(e->text.substr(colon + 1));
    EXPECT_EQ(i, next[t]) << "sender " << t;
    next[t] = i + 1;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kEach);
}

}  // namespace
}  // namespace lumvar
