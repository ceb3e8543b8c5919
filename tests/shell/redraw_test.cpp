// What makes the window draw without input: the caret of a focused field
// only at its blink edges, and a layout still moving after a change only
// until it holds still.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "shell/frame_wake.hpp"
#include "ui/headless.hpp"
#include "ui/widgets.hpp"

namespace lumvar::ui {
namespace {

using testing::HeadlessWindow;

int vertex_count() {
  int n = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i) n += data->CmdLists[i]->VtxBuffer.Size;
  return n;
}

// The toolkit linked here draws the caret exactly when caret_visible says,
// so waking at seconds_to_caret_edge misses no change and draws no frame
// for nothing.
TEST(CaretBlink, TheToolkitDrawsTheCaretByTheSameRule) {
  ServerApp app;
  HeadlessWindow window(1380.0f, 2000.0f);
  window.frames(app, 3);
  window.click(app, "##port");
  window.move_mouse_away();
  window.frames(app, 2);
  ASSERT_TRUE(caret_blink_clock().has_value());

  ImGui::GetIO().DeltaTime = 0.05f;
  std::map<bool, std::set<int>> vertices_by_visibility;
  for (int i = 0; i < 80; ++i) {  // 4 s: three blink periods
    window.frame(app);
    const auto clock = caret_blink_clock();
    ASSERT_TRUE(clock.has_value());
    // Too close to an edge to tell which side the toolkit rounds to.
    if (seconds_to_caret_edge(*clock) < 0.01f || seconds_to_caret_edge(*clock - 0.01f) < 0.01f) continue;
    vertices_by_visibility[caret_visible(*clock)].insert(vertex_count());
  }
  ASSERT_EQ(vertices_by_visibility[true].size(), 1u);
  ASSERT_EQ(vertices_by_visibility[false].size(), 1u);
  EXPECT_GT(*vertices_by_visibility[true].begin(), *vertices_by_visibility[false].begin());
}

TEST(CaretBlink, NoFieldNoClock) {
  ServerApp app;
  HeadlessWindow window(1380.0f, 2000.0f);
  window.frames(app, 3);
  EXPECT_FALSE(caret_blink_clock().has_value());
}

// Every item's place in the frame just drawn.
std::map<std::string, std::string> places(const HeadlessWindow& window) {
  std::map<std::string, std::string> all;
  for (const auto& key : window.item_keys()) {
    const ImRect r = window.rect(key);
    all[key] = std::to_string(r.Min.x) + "," + std::to_string(r.Min.y) + "," + std::to_string(r.Max.x) + "," +
               std::to_string(r.Max.y);
  }
  return all;
}

// After a resize the page can need more than one frame (the scroll areas
// are sized from what the last frame measured). The frames say so until
// the layout holds still, and then the next frame draws it the same.
TEST(LayoutSettling, AResizedPageSaysItMovesUntilItHoldsStill) {
  ServerApp app;
  app.users = {{"a", "1", "a", true}, {"b", "2", "b", true}};
  for (int i = 0; i < 40; ++i) push_activity(app, "satır " + std::to_string(i) + " " + std::string(60, 'x'));
  HeadlessWindow window(1720.0f, 3000.0f);
  // The number of frames in a row that said the layout moves.
  const auto settle = [&] {
    int moving = 0;
    while (window.frame(app) && moving < 10) ++moving;
    return moving;
  };
  EXPECT_LE(settle(), kMaxMovingFrames);
  for (const ImVec2 size : {ImVec2(1380.0f, 860.0f), ImVec2(1100.0f, 720.0f), ImVec2(1600.0f, 2400.0f)}) {
    window.resize(size.x, size.y);
    EXPECT_LE(settle(), kMaxMovingFrames) << size.x;
    const auto settled = places(window);
    EXPECT_FALSE(window.frame(app)) << size.x;
    EXPECT_EQ(places(window), settled) << size.x;
  }
}

}  // namespace
}  // namespace lumvar::ui
