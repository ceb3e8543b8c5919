#include "ui/activity_panel.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lumvar::ui
