/*
 * Tests the list of running transfers at two levels. The TransferTexts tests call the formatting
 * functions directly and compare their results with exact Turkish strings. The RunningTransfers
 * tests use a ServerApp drawn in a HeadlessWindow: to check the layout they start transfers on the
 * app's transfer_board, run a few frames, then look items up by key. The handle that
 * transfer_started returns keeps a transfer listed, so a test ends one by dropping its handle and
 * running more frames.
 */
#include "ui/transfers_panel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/headless.hpp"

namespace lumvar::ui {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessWindow;

// 64 bits wide, so that products such as 4 * GiB don't wrap as they would in 32 bits.
constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;

TEST(TransferTexts, Sizes) {
  // Units step by 1024. Above plain bytes, values show one decimal after a comma until they round
  // to 100. The rounded value also decides the unit: 1023.5 KB would round to 1024, so it becomes
  // "1,0 MB". PB is the largest unit here, as 2^64 / 2^50 is 16384.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bayt"},
      {1023, "1023 bayt"},
      {KiB, "1,0 KB"},
      {1536, "1,5 KB"},
      {102'349, "100 KB"},  // 99.95 KB shows as a whole number
      {512 * KiB, "512 KB"},
      {1'048'064, "1,0 MB"},  // 1023.5 KB would show as 1024 KB
      {10 * MiB + 1, "10,0 MB"},
      {123 * MiB + 400 * KiB, "123 MB"},
      {1'288'490'189, "1,2 GB"},
      {4 * GiB, "4,0 GB"},
      {3 * 1024 * GiB, "3,0 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "16384 PB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(TransferTexts, Rates) {
  // An unknown rate shows a dash, which keeps it apart from a known rate of zero; a negative rate
  // counts as zero. 47'500'000 / 1'048'576 is about 45.2995, hence "45,3 MB/sn".
  const std::pair<std::optional<double>, const char*> cases[] = {
      {std::nullopt, "—"},
      {0.0, "0 bayt/sn"},
      {-5.0, "0 bayt/sn"},
      {512.4, "512 bayt/sn"},
      {1.5 * MiB, "1,5 MB/sn"},
      {47'500'000.0, "45,3 MB/sn"},
      {112.0 * MiB, "112 MB/sn"},
  };
  for (const auto& [rate, text] : cases) EXPECT_EQ(rate_text(rate), text) << rate.value_or(-1);
}

TEST(TransferTexts, ElapsedTimes) {
  // Part seconds are cut off, not rounded, so 59.9 s stays "00:59". Hours appear from 3600 s on
  // and don't roll over into days.
  const std::pair<std::chrono::steady_clock::duration, const char*> cases[] = {
      {0s, "00:00"},         {-3s, "00:00"},         {7s, "00:07"},       {59'900ms, "00:59"},
      {754s, "12:34"},       {3599s, "59:59"},       {3600s, "1:00:00"},  {3723s, "1:02:03"},
      {100h, "100:00:00"},
  };
  for (const auto& [elapsed, text] : cases) EXPECT_EQ(elapsed_text(elapsed), text) << text;
}

TEST(TransferTexts, Percentages) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Percentages round down, so 999 of 1000 is %99, and nothing out of nothing counts as complete.
  // The kMax rows catch a multiplication by 100 that overflows 64 bits, and a division in double,
  // where kMax - 1 and kMax become the same number.
  const std::tuple<std::uint64_t, std::uint64_t, const char*> cases[] = {
      {0, 100, "%0"},    {42, 100, "%42"},         {999, 1000, "%99"},      {1000, 1000, "%100"},
      {0, 0, "%100"},    {1, kMax, "%0"},          {kMax - 1, kMax, "%99"},
  };
  for (const auto& [bytes, total, text] : cases) EXPECT_EQ(percent_text(bytes, total), text) << bytes << "/" << total;
}

TEST(TransferTexts, Figures) {
  LiveTransfer down{{1, ftp::TransferDirection::Download, "ayse", "film.mkv", 512 * MiB, 1'288'490'189, {}},
                    12s,
                    47'500'000.0};
  // 536'870'912 / 1'288'490'189 is about 0.4167, which is cut to %41.
  EXPECT_EQ(transfer_figures(down), (TransferFigures{"512 MB / 1,2 GB · %41", "45,3 MB/sn · 00:12"}));
  EXPECT_EQ(progress_fraction(down.row).value_or(-1.0f), static_cast<float>(512.0 * MiB / 1'288'490'189.0));

  LiveTransfer up{{2, ftp::TransferDirection::Upload, "ali", "yedek.tar", 3 * KiB, std::nullopt, {}}, 3723s,
                  std::nullopt};
  // Without a total there is nothing to take a share of: the text gives only the bytes so far, and
  // progress_fraction returns no value.
  EXPECT_EQ(transfer_figures(up), (TransferFigures{"3,0 KB", "— · 1:02:03"}));
  EXPECT_FALSE(progress_fraction(up.row));

  EXPECT_EQ(std::string(direction_text(ftp::TransferDirection::Download)), "İNDİRİLİYOR");
  EXPECT_EQ(std::string(direction_text(ftp::TransferDirection::Upload)), "YÜKLENİYOR");
}

// The list appears at the top of the activity card while transfers run, one
// row each, and goes when they end, leaving the idle layout as it was.
TEST(RunningTransfers, TheListComesAndGoesWithItsTransfers) {
  for (const float width : {1100.0f, 1380.0f, 1720.0f}) {
    SCOPED_TRACE(width);
    ServerApp app;
    HeadlessWindow window(width, 3000.0f);
    // ImGui can use sizes measured in one frame for the layout of the next, so a few frames run
    // before any rectangle is read.
    window.frames(app, 3);
    EXPECT_FALSE(window.has("running_transfers"));
    // Kept as the reference for the idle layout, which has to come back once both transfers have
    // ended.
    const ImRect idle_logs = window.rect("logs_scroll");

    const auto now = std::chrono::steady_clock::now();
    auto download = app.transfer_board->transfer_started(
        {ftp::TransferDirection::Download, "/filmler/yaz tatili.mkv", 4 * GiB, now - 75s}, {"ayse", "t1", "127.0.0.1:50000"});
    auto upload = app.transfer_board->transfer_started(
        {ftp::TransferDirection::Upload, "/yedek/arşiv.tar", std::nullopt, now - 3s}, {"mehmet", "t2", "127.0.0.1:50000"});
    download->publish(GiB + 300 * MiB);
    upload->publish(20 * MiB);
    window.frames(app, 3);
    ASSERT_TRUE(window.has("running_transfers")) << window.keys();
    // Taken while both transfers run; its ids still name the rows after the handles are dropped
    // below.
    const auto rows = app.transfer_board->snapshot();
    ASSERT_EQ(rows.size(), 2u);
    const ImRect list = window.rect("running_transfers");
    const ImRect first = window.rect("transfer_row#" + std::to_string(rows[0].id));
    const ImRect second = window.rect("transfer_row#" + std::to_string(rows[1].id));
    const ImRect card = window.rect("activity_card");
    EXPECT_TRUE(card.Contains(list));
    EXPECT_TRUE(list.Contains(first) && list.Contains(second));
    EXPECT_LT(first.Max.y, second.Min.y) << "in the order they started";
    // The upload was started with no total size, so its row has no bar and is shorter.
    EXPECT_GT(first.GetHeight(), second.GetHeight()) << "a download with its size has a progress bar";
    EXPECT_GT(window.rect("logs_scroll").Min.y, list.Max.y) << "above the activity lines";
    // The list takes the place where the log lines began, so its top may lie less than 40 units
    // above their idle position.
    EXPECT_GT(list.Min.y, idle_logs.Min.y - 40.0f) << "right under the chips";

    download.reset();
    window.frames(app, 3);
    ASSERT_TRUE(window.has("running_transfers"));
    EXPECT_FALSE(window.has("transfer_row#" + std::to_string(rows[0].id)));
    EXPECT_TRUE(window.has("transfer_row#" + std::to_string(rows[1].id)));

    upload.reset();
    window.frames(app, 3);
    EXPECT_FALSE(window.has("running_transfers"));
    const ImRect logs = window.rect("logs_scroll");
    // Compared exactly, since even a small leftover gap from the list would shift the idle layout.
    EXPECT_EQ(logs.Min.x, idle_logs.Min.x);
    EXPECT_EQ(logs.Min.y, idle_logs.Min.y);
    EXPECT_EQ(logs.Max.x, idle_logs.Max.x);
  }
}

// Many transfers at once: the first rows and a count of the others.
TEST(RunningTransfers, ManyTransfersShowTheirFirstRowsAndACount) {
  ServerApp app;
  HeadlessWindow window(1380.0f, 3000.0f);
  // Holds the handles so that all ten transfers stay listed while the frames are drawn.
  std::vector<std::shared_ptr<ftp::TransferMeter>> meters;
  for (int i = 0; i < 10; ++i) {
    meters.push_back(app.transfer_board->transfer_started(
        {ftp::TransferDirection::Upload, "/f" + std::to_string(i), std::nullopt, std::chrono::steady_clock::now()},
        {"ayse", "t", "127.0.0.1:50000"}));
  }
  window.frames(app, 3);
  const auto rows = app.transfer_board->snapshot();
  // The board reports every transfer; the limit of kMaxTransferRows applies only to what the panel
  // draws.
  ASSERT_EQ(rows.size(), 10u);
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(window.has("transfer_row#" + std::to_string(rows[i].id)), i < kMaxTransferRows) << i;
  EXPECT_TRUE(window.has("running_transfers_more"));
  // Drops the handles from the back, leaving exactly kMaxTransferRows transfers. At that number
  // all rows fit, so the line counting the others must go.
  meters.resize(kMaxTransferRows);
  window.frames(app, 3);
  EXPECT_FALSE(window.has("running_transfers_more"));
}

// Every glyph of the list's texts is in the fonts it is drawn with.
TEST(RunningTransfers, TheFontsHaveEveryGlyph) {
  ServerApp app;
  HeadlessWindow window(1380.0f, 2000.0f);
  window.frame(app);
  // These are written out here, not taken from the panel, so new wording there has to be added by
  // hand. Each text is checked in both faces.
  const std::string texts[] = {"Devam Eden Aktarımlar (2)", "İNDİRİLİYOR · ayse", "YÜKLENİYOR · ali",
                               "512 MB / 1,2 GB · %41", "— · 1:02:03", "45,3 MB/sn · 00:12"};
  for (FontFace face : {FontFace::Bold, FontFace::Mono}) {
    ImFont* f = font(face, face == FontFace::Bold ? 12.5f : 15.0f);
    for (const std::string& text : texts) {
      const char* p = text.c_str();
      while (*p) {
        unsigned int c = 0;
        // Returns the number of bytes read, which moves p on by one whole character.
        p += ImTextCharFromUtf8(&c, p, nullptr);
        if (c == ' ') continue;
        // An ordinary ImGui glyph lookup gives a fallback glyph for a missing character, which
        // would hide the gap this test looks for.
        EXPECT_TRUE(imgui_compat::has_own_glyph(*f, static_cast<ImWchar>(c))) << text << " U+" << std::hex << c;
      }
    }
  }
}

}  // namespace
}  // namespace lumvar::ui
