/*
 * Checks the list of running transfers that the window samples. Starting a transfer adds a row and
 * hands the caller a shared meter; publishing on the meter updates the row's byte count, and
 * releasing it removes the row. Starts and ends also send an event over the UI channel, while
 * progress is seen just by taking a snapshot. The last two tests cover lifetime and threads: a
 * meter released after its board, and four threads starting transfers during sampling.
 */
#include "hooks/transfer_board.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumvar {
namespace {

using Clock = std::chrono::steady_clock;

// Without a total the size is unknown, as for an upload; the start time is the moment of the call.
ftp::TransferInfo info(ftp::TransferDirection direction, std::string path, std::optional<std::uint64_t> total = {}) {
  return {direction, std::move(path), total, Clock::now()};
}

// Empties the queue, so each call counts the events since the last one.
std::size_t changes(UiEventReceiver& rx) {
  std::size_t n = 0;
  while (auto e = rx.try_receive()) {
    EXPECT_TRUE(std::holds_alternative<ui_event::TransfersChanged>(e->what));
    ++n;
  }
  return n;
}

TEST(TransferBoard, ARowLivesAsLongAsItsMeter) {
  auto [tx, rx] = make_ui_channel();
  TransferBoard board(tx);
  EXPECT_TRUE(board.snapshot().empty());

  const auto down = info(ftp::TransferDirection::Download, "/films/yaz tatili.mkv", 4096);
  auto first = board.transfer_started(down, {"ayse", "t1", "127.0.0.1:50000"});
  auto second =
      board.transfer_started(info(ftp::TransferDirection::Upload, "/yedek.tar"), {"mehmet", "t2", "127.0.0.1:50000"});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(changes(rx), 2u) << "every start wakes the window";
  first->publish(1024);
  second->publish(77);

  const auto rows = board.snapshot();
  ASSERT_EQ(rows.size(), 2u);
  // The id is compared with itself because its value is not fixed; what matters is the order of
  // ids, checked below. The path has been cut to its last name.
  EXPECT_EQ(rows[0], (TransferRow{rows[0].id, ftp::TransferDirection::Download, "ayse", "yaz tatili.mkv", 1024,
                                  std::uint64_t{4096}, down.started}));
  EXPECT_EQ(rows[1].direction, ftp::TransferDirection::Upload);
  EXPECT_EQ(rows[1].user, "mehmet");
  EXPECT_EQ(rows[1].name, "yedek.tar");
  EXPECT_EQ(rows[1].bytes, 77u);
  EXPECT_FALSE(rows[1].total);
  EXPECT_LT(rows[0].id, rows[1].id) << "in the order they started";

  first.reset();  // the engine lets go: the transfer ended
  const auto left = board.snapshot();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, rows[1].id);
  // The two publishes above fall in this count as well: one event in all means that progress sends
  // none.
  EXPECT_EQ(changes(rx), 1u) << "every end wakes the window";

  // Ids are not reused.
  auto third = board.transfer_started(info(ftp::TransferDirection::Upload, "/a"), {"ayse", "t3", "127.0.0.1:50000"});
  EXPECT_GT(board.snapshot().back().id, rows[1].id);
}

// This board has no channel; rows are kept all the same.
TEST(TransferBoard, NamesAreEscapedForTheWindow) {
  TransferBoard board;
  auto meter = board.transfer_started(info(ftp::TransferDirection::Upload, "/a/kötü\x1b[2Jad\n"),
                                      {"us\ter", "t", "127.0.0.1:50000"});
  const auto rows = board.snapshot();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "kötü\\x1b[2Jad\\x0a");
  EXPECT_EQ(rows[0].user, "us\\x09er");
}

// The engine may keep a meter after the window's board is gone (a server
// still winding down while the program closes).
TEST(TransferBoard, AMeterMayOutliveItsBoard) {
  // Declared outside the block so that it holds the meter after the board is destroyed.
  std::shared_ptr<ftp::TransferMeter> meter;
  {
    TransferBoard board;
    meter = board.transfer_started(info(ftp::TransferDirection::Download, "/x", 10), {"ayse", "t", "127.0.0.1:50000"});
  }
  // Both the publish and the release must work with no board left to update.
  meter->publish(5);
  meter.reset();
}

// Meters come and go on the engine's threads while the window samples.
TEST(TransferBoard, StartsAndEndsFromSeveralThreadsWhileSampled) {
  TransferBoard board;
  std::vector<std::thread> engines;
  // Each thread holds one meter at a time and drops it at the end of the round, so a snapshot can
  // show at most four rows.
  for (int t = 0; t < 4; ++t) {
    engines.emplace_back([&board, t] {
      for (int i = 0; i < 500; ++i) {
        auto meter = board.transfer_started(info(ftp::TransferDirection::Upload, "/f" + std::to_string(t)),
                                            {"u", "t", "127.0.0.1:50000"});
        meter->publish(static_cast<std::uint64_t>(i));
      }
    });
  }
  for (int i = 0; i < 200; ++i) EXPECT_LE(board.snapshot().size(), 4u);
  // Once the threads are joined their meters are gone, so the board must be empty.
  for (auto& e : engines) e.join();
  EXPECT_TRUE(board.snapshot().empty());
}

}  // namespace
}  // namespace lumvar
