// The page from the keyboard: Tab and Shift+Tab through every field, check
// box, combo box and button in reading order; Space and Enter press; Escape
// keeps what was typed. And the address and the activity lines copied with
// a click.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/headless.hpp"
#include "ui/imgui_compat.hpp"

namespace lumvar::ui {
namespace {

using testing::HeadlessWindow;

// The focus after a Tab (or Shift+Tab), once a text field had the frame it
// needs to take it.
std::string tab(HeadlessWindow& window, ServerApp& app, bool back = false) {
  window.press(app, ImGuiKey_Tab, back);
  window.frames(app, 2);
  return window.focused();
}

// Tabs (at most 40) until `key` has the focus.
bool tab_to(HeadlessWindow& window, ServerApp& app, const std::string& key, bool back) {
  for (int i = 0; i < 40; ++i) {
    if (tab(window, app, back) == key) return true;
  }
  return false;
}

TEST(Keyboard, TabGoesThroughEveryWidgetInReadingOrder) {
  ServerApp app;
  app.users = {{"a", "1", "a", true}, {"b", "2", "b", false}};
  HeadlessWindow window(1380.0f, 2400.0f);
  window.frames(app, 3);
  const std::vector<std::string> order = {
      // The control card in the header, then the settings card,
      "Uygula ve Yeniden Başlat", "Başlat", "Arayüzleri Yenile", "bind_ip_combo", "##bind_ip", "##port",
      "##root_dir",
      // then the users card, card by card.
      "+ Kullanıcı Ekle", "Sil#0", "enabled#0", "##username_0", "##password_0", "Göster#0", "##home_dir_0", "Sil#1",
      "enabled#1", "##username_1", "##password_1", "Göster#1", "##home_dir_1"};
  for (const std::string& expected : order) EXPECT_EQ(tab(window, app), expected);
  EXPECT_EQ(tab(window, app), order.front()) << "wraps to the first";
  EXPECT_EQ(tab(window, app, true), order.back()) << "Shift+Tab goes back";
  for (std::size_t i = order.size() - 1; i-- > 0;) EXPECT_EQ(tab(window, app, true), order[i]) << i;
}

// In a window as small as it goes the users' cards start below the fold:
// Tab still reaches their buttons in reading order, and brings each into view.
TEST(Keyboard, TabReachesButtonsBelowTheFold) {
  ServerApp app;
  HeadlessWindow window(1380.0f, 860.0f);
  window.frames(app, 3);
  ASSERT_TRUE(tab_to(window, app, "+ Kullanıcı Ekle", false));
  for (const char* expected : {"Sil#0", "enabled#0", "##username_0", "##password_0", "Göster#0", "##home_dir_0"}) {
    ASSERT_EQ(tab(window, app), expected);
    const ImRect rect = window.rect(expected);
    EXPECT_TRUE(rect.Min.y >= 0.0f && rect.Max.y <= 860.0f) << expected << " is out of view at y " << rect.Min.y;
  }
}

// Tabs as quick as the toolkit takes keys, a frame down and a frame up: a
// text field the focus passes on its way is still taking the keyboard when
// the next Tab comes, and must not keep it.
TEST(Keyboard, QuickTabsEachMoveTheFocusOneStep) {
  ServerApp app;
  HeadlessWindow window(1380.0f, 2400.0f);
  window.frames(app, 3);
  // The three buttons, the address selector, the address field, the port.
  for (int i = 0; i < 6; ++i) window.press(app, ImGuiKey_Tab);
  window.frames(app, 2);
  ASSERT_EQ(window.focused(), "##port");
  // Back past the address field, the selector and two buttons to the first.
  for (int i = 0; i < 5; ++i) window.press(app, ImGuiKey_Tab, true);
  window.frames(app, 2);
  EXPECT_EQ(window.focused(), "Uygula ve Yeniden Başlat");
  // And forward again past the address field without stopping there.
  for (int i = 0; i < 5; ++i) window.press(app, ImGuiKey_Tab);
  window.frames(app, 2);
  EXPECT_EQ(window.focused(), "##port");
}

TEST(Keyboard, SpaceAndEnterPressTheFocusedWidget) {
  ServerApp app;
  app.users = {{"a", "1", "a", true}};
  app.bind_ip = "0.0.0.0";
  app.bind_choices = {"0.0.0.0", "127.0.0.1"};
  HeadlessWindow window(1380.0f, 2400.0f);
  window.frames(app, 3);
  ASSERT_TRUE(tab_to(window, app, "+ Kullanıcı Ekle", false));
  window.press(app, ImGuiKey_Enter);
  EXPECT_EQ(app.users.size(), 2u) << "Enter pressed the button";

  // The combo box: the arrows pick the next address.
  ASSERT_TRUE(tab_to(window, app, "bind_ip_combo", true));
  window.press(app, ImGuiKey_DownArrow);
  EXPECT_EQ(app.bind_ip, "127.0.0.1");
  window.press(app, ImGuiKey_UpArrow);
  EXPECT_EQ(app.bind_ip, "0.0.0.0");

  // The check box: Space toggles it.
  ASSERT_TRUE(tab_to(window, app, "enabled#0", false));
  window.press(app, ImGuiKey_Space);
  EXPECT_FALSE(app.users[0].enabled);
  window.press(app, ImGuiKey_Space);
  EXPECT_TRUE(app.users[0].enabled);
}

TEST(Keyboard, EscapeInAFieldKeepsWhatWasTyped) {
  ServerApp app;
  app.port_text = "2121";
  HeadlessWindow window(1380.0f, 2400.0f);
  window.frames(app, 3);
  window.click(app, "##port");
  ImGui::GetIO().AddInputCharacter('9');
  ImGui::GetIO().AddInputCharacter('9');
  window.frame(app);
  ASSERT_EQ(app.port_text, "212199");
  window.press(app, ImGuiKey_Escape);
  window.frames(app, 2);
  EXPECT_EQ(app.port_text, "212199");
  EXPECT_EQ(window.focused(), "") << "the field let go of the keys";
}

TEST(Copy, AClickCopiesTheAddressAndSaysSo) {
  ServerApp app;
  app.bind_ip = "127.0.0.1";
  app.port_text = "2121";
  HeadlessWindow window(1380.0f, 2400.0f);
  window.frames(app, 3);
  for (const char* place : {"copy_address_header", "copy_address_chip"}) {
    ImGui::SetClipboardText("");
    window.click(app, place);
    EXPECT_STREQ(ImGui::GetClipboardText(), "ftp://127.0.0.1:2121") << place;
    EXPECT_TRUE(window.has(std::string(place) + "#copied")) << place;
    window.move_mouse_away();
    window.frame(app);
  }
}

TEST(Copy, AClickCopiesAnActivityLine) {
  ServerApp app;
  app.activity.clear();
  push_activity(app, "BAĞLANDI: ayse (192.168.1.34:51234)", ActivityKind::Connection);
  push_activity(app, "ÇIKIŞ: ayse (192.168.1.34:51234)");
  HeadlessWindow window(1380.0f, 2400.0f);
  window.frames(app, 3);
  window.click(app, "copy_line#0");
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), app.activity[0].text);
}

}  // namespace
}  // namespace lumvar::ui
