#include "ui/activity_panel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ui/headless.hpp"

namespace lumvar::ui {
namespace {

using testing::HeadlessWindow;

// Each kind of line has colours of its own, so no kind passes for another.
TEST(LineColors, EachKindHasItsOwn) {
  const ActivityKind all[] = {ActivityKind::Info, ActivityKind::Error, ActivityKind::Upload, ActivityKind::Download,
                              ActivityKind::Connection};
  for (ActivityKind a : all) {
    for (ActivityKind b : all) {
      if (a != b) {
        EXPECT_NE(line_colors(a), line_colors(b));
      }
    }
  }
}

// A line is drawn in the colours of the kind it was made with, whatever its text says.
TEST(ActivityPanel, ALineTakesTheColoursOfItsKind) {
  ServerApp app;
  push_activity(app, "BAĞLANDI: HATAY (1.2.3.4:5)", ActivityKind::Connection);
  push_activity(app, "HATA: port in use", ActivityKind::Error);
  HeadlessWindow window(1720.0f, 3000.0f);
  window.frames(app, 3);
  const auto fills = [&](std::size_t i, ActivityKind kind) {
    const ImRect line = window.rect("activity_line#" + std::to_string(i));
    const ImU32 fill = to_u32(line_colors(kind).fill);
    const ImDrawData* data = ImGui::GetDrawData();
    for (int n = 0; n < data->CmdListsCount; ++n) {
      for (const ImDrawVert& v : data->CmdLists[n]->VtxBuffer) {
        if (v.col == fill && line.Contains(v.pos)) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(fills(0, ActivityKind::Connection));
  EXPECT_FALSE(fills(0, ActivityKind::Error));
  EXPECT_TRUE(fills(1, ActivityKind::Error));
}

TEST(RootName, LastComponentOrTheWholeText) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Users/Shared/Lumvar", "Lumvar"},
      {"/home/ayse/Lumvar/", "Lumvar"},
      {"/srv//ftp", "ftp"},
      {"ftp", "ftp"},
      {"a/.", "a"},
      {"/", "/"},
      {"", ""},
      {"/srv/..", "/srv/.."},
      {"..", ".."},
      {".", "."},
      {"/srv/Kök Klasör", "Kök Klasör"},
      {std::string("/srv/bad\xff"), std::string("/srv/bad\xff")},
  };
  for (const auto& [root, name] : cases) EXPECT_EQ(root_name(root), name) << root;
}

TEST(ActivityPanel, LogsStickToTheBottomUntilScrolledUp) {
  ServerApp app;
  app.activity.clear();
  for (int i = 0; i < 60; ++i) push_activity(app, "satır " + std::to_string(i));
  HeadlessWindow window(1720.0f, 3000.0f);
  window.frames(app, 4);
  const ImRect area = window.rect("logs_scroll");
  EXPECT_FLOAT_EQ(area.GetHeight(), 620.0f);
  const auto visible = [&](std::size_t i) {
    const ImRect line = window.rect("activity_line#" + std::to_string(i));
    return line.Max.y > area.Min.y && line.Min.y < area.Max.y;
  };
  EXPECT_TRUE(visible(59));
  EXPECT_FALSE(visible(0));

  for (int i = 60; i < 70; ++i) push_activity(app, "satır " + std::to_string(i));
  window.frames(app, 3);
  EXPECT_TRUE(visible(69));  // still at the end

  window.scroll_wheel(app, "logs_scroll", 10.0f);  // the user scrolls up
  window.move_mouse_away();
  window.frames(app, 2);
  for (int i = 70; i < 80; ++i) push_activity(app, "satır " + std::to_string(i));
  window.frames(app, 3);
  EXPECT_FALSE(visible(79));  // stays where the user left it
}

TEST(ActivityPanel, ShortLinesHugLongLinesSpanTheColumn) {
  ServerApp app;
  app.activity.clear();
  push_activity(app, "kısa");
  push_activity(app, std::string(400, 'x'));
  HeadlessWindow window(1720.0f, 3000.0f);
  window.frames(app, 3);
  const ImRect area = window.rect("logs_scroll");
  EXPECT_LT(window.rect("activity_line#0").GetWidth(), area.GetWidth() / 2);
  EXPECT_NEAR(window.rect("activity_line#1").GetWidth(), area.GetWidth(), 0.5f);
}

struct WindowSize {
  float width, height;
};

// The sizes a user meets: the smallest window, the first size, the columns'
// breakpoints, maximized on a 1080-line screen and on a larger one.
constexpr WindowSize kSizes[] = {{1100, 720},  {1200, 720},  {1380, 860},  {1600, 1000},
                                 {1720, 1000}, {1920, 1059}, {2560, 1400}};

// Whether the newest line shows whole: inside the list's view and the
// page's, and clear of the footer link.
::testing::AssertionResult newest_line_shows(const HeadlessWindow& window, const ServerApp& app, WindowSize size) {
  const ImRect line = window.rect("activity_line#" + std::to_string(app.activity.size() - 1));
  const ImRect area = window.rect("logs_scroll");
  const ImRect footer = window.rect("footer_frame");
  if (line.Min.y < area.Min.y - 0.5f || line.Max.y > area.Max.y + 0.5f) {
    return ::testing::AssertionFailure() << "outside the list's view: line " << line.Min.y << "-" << line.Max.y
                                         << ", list " << area.Min.y << "-" << area.Max.y;
  }
  if (line.Min.y < 8.0f || line.Max.y > size.height - 8.0f) {
    return ::testing::AssertionFailure() << "outside the window: " << line.Min.y << "-" << line.Max.y;
  }
  if (line.Overlaps(footer)) return ::testing::AssertionFailure() << "under the footer link at y " << footer.Min.y;
  return ::testing::AssertionSuccess();
}

TEST(ActivityPanel, TheNewestLineShowsWithoutScrollingAtEverySize) {
  for (const WindowSize size : kSizes) {
    ServerApp app;
    app.activity.clear();
    for (int i = 0; i < 5; ++i) push_activity(app, "Sunucu açılış satırı " + std::to_string(i));
    HeadlessWindow window(size.width, size.height);
    window.frames(app, 6);
    EXPECT_TRUE(newest_line_shows(window, app, size)) << size.width << "x" << size.height << " at start";
    // Six logins, then a failed apply.
    for (int i = 0; i < 6; ++i) {
      push_activity(app, "BAĞLANDI: lumvar (192.168.1.34:5123" + std::to_string(i) + ")", ActivityKind::Connection);
    }
    window.frames(app, 3);
    EXPECT_TRUE(newest_line_shows(window, app, size)) << size.width << "x" << size.height << " after six logins";
    push_error_line(app, "Kullanıcı user2 için şifre boş olamaz");
    window.frames(app, 3);
    EXPECT_TRUE(newest_line_shows(window, app, size)) << size.width << "x" << size.height << " after an error";
  }
}

// A transfer's row comes above the list and the list grows shorter: a list
// that followed the newest line goes on following it, also once the row is
// gone again.
TEST(ActivityPanel, TheListKeepsFollowingWhileATransferRowComesAndGoes) {
  using namespace std::chrono_literals;
  for (const WindowSize size : kSizes) {
    ServerApp app;
    for (int i = 0; i < 40; ++i) push_activity(app, "satır " + std::to_string(i));
    HeadlessWindow window(size.width, size.height);
    window.frames(app, 6);
    ASSERT_TRUE(newest_line_shows(window, app, size)) << size.width << "x" << size.height << " at start";
    auto download = app.transfer_board->transfer_started(
        {ftp::TransferDirection::Download, "/big.bin", 30u << 20, std::chrono::steady_clock::now() - 2s},
        {"lumvar", "t1", "127.0.0.1:50000"});
    download->publish(1u << 20);
    window.frames(app, 3);
    push_activity(app, "BAĞLANDI: lumvar (127.0.0.1:40000)", ActivityKind::Connection);
    window.frames(app, 3);
    EXPECT_TRUE(newest_line_shows(window, app, size)) << size.width << "x" << size.height << " with the row";
    download.reset();
    window.frames(app, 3);
    push_activity(app, "ÇIKIŞ: lumvar (127.0.0.1:40000)");
    window.frames(app, 3);
    EXPECT_TRUE(newest_line_shows(window, app, size)) << size.width << "x" << size.height << " after the row";
  }
}

// Where the page has room, the page itself does not move for a new line: it
// keeps the header in view.
TEST(ActivityPanel, APageWithRoomForTheListStaysAtItsTop) {
  for (const WindowSize size : {WindowSize{1380, 860}, WindowSize{1920, 1059}}) {
    ServerApp app;
    for (int i = 0; i < 40; ++i) push_activity(app, "satır " + std::to_string(i));
    HeadlessWindow window(size.width, size.height);
    window.frames(app, 6);
    EXPECT_NEAR(window.rect("header_card").Min.y, 12.0f, 0.5f) << size.width;
  }
}

// In one column the list is below the fold: the page follows a new line,
// until the reader scrolls the page away from it.
TEST(ActivityPanel, ThePageFollowsTheNewestLineUntilTheReaderScrollsAway) {
  const WindowSize size{1100, 720};
  ServerApp app;
  for (int i = 0; i < 8; ++i) push_activity(app, "satır " + std::to_string(i));
  HeadlessWindow window(size.width, size.height);
  window.frames(app, 6);
  ASSERT_TRUE(newest_line_shows(window, app, size));

  // The wheel over the page at its left edge, away from the lists.
  const auto wheel_page = [&](float steps) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(10.0f, size.height / 2);
    window.frame(app);
    io.MouseWheel = steps;
    window.frame(app);
    io.MouseWheel = 0.0f;
    window.move_mouse_away();
  };
  wheel_page(40.0f);  // the reader goes back up to the header
  window.frames(app, 2);
  ASSERT_NEAR(window.rect("header_card").Min.y, 12.0f, 0.5f);
  push_activity(app, "BAĞLANDI: lumvar (192.168.1.34:51234)", ActivityKind::Connection);
  window.frames(app, 3);
  EXPECT_NEAR(window.rect("header_card").Min.y, 12.0f, 0.5f) << "the page left the reader's place";

  wheel_page(-60.0f);  // back down to the list's end
  window.frames(app, 2);
  push_activity(app, "ÇIKIŞ: lumvar (192.168.1.34:51234)");
  window.frames(app, 3);
  EXPECT_TRUE(newest_line_shows(window, app, size));
}

// At the 500-line limit every new line drops the oldest: a reader who
// scrolled up still sees the same lines in the same place, from the first
// frame on.
TEST(ActivityPanel, AReaderKeepsThePlaceWhenTheOldestLinesGo) {
  ServerApp app;
  app.activity.clear();
  for (int i = 0; i < 500; ++i) {
    // Some lines wrap: the lines that go are not all of one height.
    push_activity(app, "satır " + std::to_string(i) + (i % 7 == 0 ? std::string(150, '-') : std::string()));
  }
  HeadlessWindow window(1720.0f, 1400.0f);
  window.frames(app, 4);
  window.scroll_wheel(app, "logs_scroll", 10.0f);
  window.move_mouse_away();
  window.frames(app, 2);
  const ImRect area = window.rect("logs_scroll");
  std::size_t seen = 0;
  while (seen < app.activity.size() && window.rect("activity_line#" + std::to_string(seen)).Min.y < area.Min.y + 40.0f) {
    ++seen;
  }
  ASSERT_LT(seen, 480u);
  const std::string text = app.activity[seen].text;
  const float top = window.rect("activity_line#" + std::to_string(seen)).Min.y;

  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5; ++i) push_activity(app, "yeni satır " + std::to_string(round) + "." + std::to_string(i));
    seen -= 5;
    ASSERT_EQ(app.activity[seen].text, text);
    window.frame(app);
    EXPECT_NEAR(window.rect("activity_line#" + std::to_string(seen)).Min.y, top, 0.5f) << "round " << round;
    window.frames(app, 2);
    EXPECT_NEAR(window.rect("activity_line#" + std::to_string(seen)).Min.y, top, 0.5f) << "round " << round;
  }
}

}  // namespace
}  // namespace lumvar::ui
