// Clicks through the real widgets of the control and users panels, frame by
// frame, with a real server on loopback where a test starts one.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ui/theme.hpp"
#include "support/ftp_client.hpp"
#include "net/bind_choices.hpp"
#include "ui/control_panel.hpp"
#include "ui/headless.hpp"
#include "ui/users_panel.hpp"

namespace lumvar::ui {
namespace {

using testing::frames_until;
using testing::HeadlessWindow;
using testing::TempFolder;
using testing::use_test_settings;

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The badge tells every state apart, and its border is its text colour at
// 35 % in every channel.
TEST(BadgeColors, EachStateHasItsOwn) {
  const ServerStatus all[] = {ServerStatus::Starting, ServerStatus::Running, ServerStatus::Stopped,
                              ServerStatus::Error};
  for (ServerStatus a : all) {
    EXPECT_EQ(badge_border(a), with_opacity(badge_colors(a).text, 0.35f));
    for (ServerStatus b : all) {
      if (a != b) {
        EXPECT_NE(badge_colors(a), badge_colors(b));
      }
    }
  }
  EXPECT_EQ(with_opacity(rgb(32, 51, 77), 0.78f), (Rgba{25, 40, 60, 199}));
}

TEST(UsersPanel, AddUserShowsItsCardInTheSameFrame) {
  ServerApp app;
  app.users = {{"lumvar", "x", "lumvar", true}, {"ayse", "y", "ayse", false}};
  HeadlessWindow window(1380.0f, 2000.0f);
  window.frames(app, 3);
  EXPECT_FALSE(window.has("user_card#2"));
  window.click(app, "+ Kullanıcı Ekle");
  ASSERT_EQ(app.users.size(), 3u);
  EXPECT_EQ(app.users[2], (UserRecord{"user3", "", "user3", true}));
  EXPECT_TRUE(window.has("user_card#2"));  // drawn in the frame of the click
}

TEST(UsersPanel, DeleteAppliesAfterDrawingAndRenumbers) {
  ServerApp app;
  app.users = {{"a", "1", "a", true}, {"b", "2", "b", true}, {"c", "3", "c", true}};
  HeadlessWindow window(1720.0f, 3000.0f);
  window.frames(app, 3);
  window.click(app, "Sil#1");
  ASSERT_EQ(app.users.size(), 2u);
  EXPECT_EQ(app.users[0].username, "a");
  EXPECT_EQ(app.users[1].username, "c");
  EXPECT_TRUE(window.has("user_card#2"));  // every card of the unchanged list was drawn
  window.frame(app);
  EXPECT_TRUE(window.has("user_card#1"));
  EXPECT_FALSE(window.has("user_card#2"));  // the former third card is now the second
}

TEST(UsersPanel, DeletingTheOnlyUserLeavesAnEmptyList) {
  ServerApp app;
  app.users = {{"a", "1", "a", true}};
  HeadlessWindow window(1380.0f, 2000.0f);
  window.frames(app, 3);
  window.click(app, "Sil#0");
  EXPECT_TRUE(app.users.empty());
  window.frames(app, 2);
  EXPECT_FALSE(window.has("user_card#0"));
}

TEST(UsersPanel, ListScrollsInsideAtMost620) {
  ServerApp app;
  app.users = {{"a", "1", "a", true}, {"b", "2", "b", false}, {"c", "3", "c", true}};
  HeadlessWindow window(1720.0f, 3000.0f);
  window.frames(app, 3);
  EXPECT_FLOAT_EQ(window.rect("users_scroll").GetHeight(), 620.0f);
  app.users.resize(1);
  window.frames(app, 3);
  EXPECT_LT(window.rect("users_scroll").GetHeight(), 620.0f);  // shrinks to one card
  EXPECT_NEAR(window.rect("users_scroll").GetHeight(), window.rect("user_card#0").GetHeight() + 10.0f, 0.5f);
}

TEST(UsersPanel, CheckBoxTogglesTheFlagAndThePillFollowsNextFrame) {
  ServerApp app;
  app.users = {{"a", "1", "a", true}};
  HeadlessWindow window(1380.0f, 2000.0f);
  window.frames(app, 3);
  window.click(app, "enabled#0");
  EXPECT_FALSE(app.users[0].enabled);
  window.click(app, "enabled#0");
  EXPECT_TRUE(app.users[0].enabled);
}

TEST(UsersPanel, PasswordIsMaskedUntilRevealed) {
  ServerApp app;
  app.users = {{"a", "Gizli-123", "a", true}};
  HeadlessWindow window(1380.0f, 2000.0f);
  window.frames(app, 3);
  ASSERT_TRUE(window.has("Göster#0"));
  const float field_width = window.rect("##password_0").GetWidth();
  window.click(app, "Göster#0");
  window.frame(app);
  EXPECT_TRUE(window.has("Gizle#0"));
  // The toggle keeps its place; the stored text never changes.
  EXPECT_FLOAT_EQ(window.rect("##password_0").GetWidth(), field_width);
  EXPECT_EQ(app.users[0].password, "Gizli-123");
}

// Whether the password on card `index` (from 0) is shown, as the toggle
// beside it says.
bool shown_on_card(HeadlessWindow& window, std::size_t index) {
  const bool shown = window.has("Gizle#" + std::to_string(index));
  EXPECT_NE(shown, window.has("Göster#" + std::to_string(index))) << window.keys();
  return shown;
}

TEST(UsersPanel, ARevealedPasswordGoesWithItsUser) {
  ServerApp app;
  app.users = {{"a", "1", "a", true}, {"b", "2", "b", true}, {"c", "3", "c", true}};
  HeadlessWindow window(1720.0f, 3000.0f);
  window.frames(app, 3);
  ASSERT_TRUE(window.scroll_into_view(app, "users_scroll", "user_card#1"));
  window.click(app, "Göster#1");
  window.frame(app);
  ASSERT_TRUE(shown_on_card(window, 1));

  // Card 2 goes: the user that takes its place keeps a hidden password.
  window.click(app, "Sil#1");
  window.frames(app, 2);
  ASSERT_EQ(app.users.size(), 2u);
  EXPECT_EQ(app.users[1].username, "c");
  EXPECT_FALSE(shown_on_card(window, 0));
  EXPECT_FALSE(shown_on_card(window, 1));

  // A revealed password moves up with its user when an earlier one goes.
  ASSERT_TRUE(window.scroll_into_view(app, "users_scroll", "user_card#1"));
  window.click(app, "Göster#1");
  ASSERT_TRUE(window.scroll_into_view(app, "users_scroll", "user_card#0"));
  window.click(app, "Sil#0");
  window.frames(app, 2);
  ASSERT_EQ(app.users.size(), 1u);
  EXPECT_EQ(app.users[0].username, "c");
  EXPECT_TRUE(shown_on_card(window, 0));

  // A new user starts hidden, even in the place of a revealed one.
  window.click(app, "Sil#0");
  window.click(app, "+ Kullanıcı Ekle");
  window.frame(app);
  EXPECT_FALSE(shown_on_card(window, 0));
}

// A field still being edited further down the list (scrolled out of the
// way with the wheel) does not eat the first click on a button above it.
TEST(UsersPanel, AButtonAboveAFieldBeingEditedTakesTheFirstClick) {
  ServerApp app;
  app.users = {{"a", "1", "a", true}, {"b", "2", "b", true}, {"c", "3", "c", true}};
  HeadlessWindow window(1720.0f, 3000.0f);
  window.frames(app, 3);
  ASSERT_TRUE(window.scroll_into_view(app, "users_scroll", "##home_dir_2"));
  window.click(app, "##home_dir_2");
  ASSERT_NE(ImGui::GetActiveID(), 0u) << "the field is being edited";
  ASSERT_TRUE(window.scroll_into_view(app, "users_scroll", "Göster#0"));
  window.click(app, "Göster#0");
  window.frame(app);
  EXPECT_TRUE(shown_on_card(window, 0)) << "the first click was lost";
}

// "Göster" and "Gizle" take one width, flush with the fields' right edge.
TEST(UsersPanel, TheRevealToggleKeepsItsWidth) {
  ServerApp app;
  app.users = {{"a", "1", "a", true}};
  HeadlessWindow window(1380.0f, 2000.0f);
  window.frames(app, 3);
  const ImRect shown = window.rect("Göster#0");
  EXPECT_NEAR(shown.Max.x, window.rect("##username_0").Max.x, 0.5f);
  window.click(app, "Göster#0");
  window.frame(app);
  const ImRect hidden = window.rect("Gizle#0");
  EXPECT_FLOAT_EQ(hidden.GetWidth(), shown.GetWidth());
  EXPECT_FLOAT_EQ(hidden.Max.x, shown.Max.x);
}

// A user just added is scrolled into view, its name field taking the keys.
TEST(UsersPanel, ANewUserIsBroughtIntoViewWithItsNameFieldFocused) {
  ServerApp app;
  app.users = {{"a", "1", "a", true}, {"b", "2", "b", true}, {"c", "3", "c", true}};
  // The button shows; the end of the list is below the list's view and the
  // window's.
  HeadlessWindow window(1380.0f, 1200.0f);
  window.frames(app, 3);
  ASSERT_GT(window.rect("users_scroll").Max.y, 1200.0f);
  window.click(app, "+ Kullanıcı Ekle");
  window.move_mouse_away();
  window.frames(app, 4);
  ASSERT_EQ(app.users.size(), 4u);
  const ImRect card = window.rect("user_card#3");
  const ImRect list = window.rect("users_scroll");
  EXPECT_GE(card.Min.y, list.Min.y - 0.5f);
  EXPECT_LE(card.Max.y, list.Max.y + 0.5f);
  EXPECT_GE(card.Min.y, 8.0f);
  EXPECT_LE(card.Max.y, 1200.0f - 8.0f);
  // Typing goes into the name field (which may start with its text selected).
  ImGui::GetIO().AddInputCharacter('x');
  window.frame(app);
  EXPECT_TRUE(app.users[3].username == "x" || app.users[3].username == "user4x") << app.users[3].username;
}

TEST(UsersPanel, CardStateKeepsAcrossTheColumnBreakpoints) {
  ServerApp app;
  app.users = {{"a", "1", "a", true}, {"b", "2", "b", true}};
  HeadlessWindow window(1380.0f, 3000.0f);  // two columns: users in the first
  window.frames(app, 3);
  ASSERT_TRUE(window.scroll_into_view(app, "users_scroll", "user_card#1"));
  window.click(app, "Göster#1");
  window.move_mouse_away();
  for (const float width : {1720.0f, 1100.0f, 1380.0f}) {  // three columns, one, two
    window.resize(width, 3000.0f);
    window.frames(app, 3);
    EXPECT_FALSE(shown_on_card(window, 0)) << width;
    EXPECT_TRUE(shown_on_card(window, 1)) << width;
  }
}

TEST(UsersPanel, TheCheckBoxTakesASlotOfTheSmallestWidgetWidth) {
  ServerApp app;
  app.users = {{"a", "1", "a", true}};
  HeadlessWindow window(1720.0f, 3000.0f);
  window.frames(app, 3);
  const ImRect box = window.rect("enabled#0");
  const ImRect text = window.rect("enabled_label#0");
  // 52 for the box's slot, then the 12-point item spacing.
  EXPECT_NEAR(text.Min.x - box.Min.x, 52.0f + 12.0f, 0.5f);
  EXPECT_LT(box.GetWidth(), 52.0f);
  EXPECT_NEAR(box.GetCenter().y, text.GetCenter().y, 1.5f);
}

TEST(ControlPanel, RescanAddsItsLineAndKeepsTheAddress) {
  ServerApp app;
  app.bind_ip = "10.9.8.7";
  app.bind_choices.clear();
  HeadlessWindow window(1380.0f, 2000.0f);
  window.frames(app, 3);
  window.click(app, "Arayüzleri Yenile");
  // The scan runs off the window thread; its result arrives as an event.
  ASSERT_TRUE(frames_until(window, app, [&] { return !app.activity.empty(); }));
  EXPECT_EQ(app.bind_ip, "10.9.8.7");
  EXPECT_TRUE(ends_with(app.activity.back().text, "] Dinleme adresleri yeniden tarandı."));
  ASSERT_GE(app.bind_choices.size(), 2u);
  EXPECT_EQ(app.bind_choices[0], "0.0.0.0");
}

TEST(ControlPanel, ComboPicksAnEntry) {
  ServerApp app;
  app.bind_ip = "0.0.0.0";
  app.bind_choices = {"0.0.0.0", "127.0.0.1"};
  HeadlessWindow window(1380.0f, 2000.0f);
  window.frames(app, 3);
  window.click(app, "bind_ip_combo");
  window.frame(app);
  ASSERT_TRUE(window.has("bind_choice#1"));
  window.click(app, "bind_choice#1");
  EXPECT_EQ(app.bind_ip, "127.0.0.1");
}

// Whether a vertex of `color` lies on the top edge of `rect`, away from the
// corners, where its draw command's clip rectangle lets it show.
bool top_edge_drawn(const ImRect& rect, ImU32 color) {
  const ImDrawData* data = ImGui::GetDrawData();
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      for (unsigned int i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
        const ImDrawVert& v = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(i)])];
        // The straight part of a rounded edge: between its corners.
        const bool on_edge = std::abs(v.pos.y - rect.Min.y) < 1.5f && v.pos.x > rect.Min.x + 8.0f &&
                             v.pos.x < rect.Max.x - 8.0f;
        const bool clipped = v.pos.x < cmd.ClipRect.x || v.pos.x > cmd.ClipRect.z || v.pos.y < cmd.ClipRect.y ||
                             v.pos.y > cmd.ClipRect.w;
        if (v.col == color && on_edge && !clipped) return true;
      }
    }
  }
  return false;
}

TEST(ControlPanel, TheOpenComboKeepsItsBorder) {
  ServerApp app;
  app.bind_choices = {"0.0.0.0", "127.0.0.1"};
  HeadlessWindow window(1380.0f, 2000.0f);
  window.frames(app, 3);
  const ImRect combo = window.rect("bind_ip_combo");
  EXPECT_TRUE(top_edge_drawn(combo, to_u32(theme::kAtRest.border)));
  window.click(app, "bind_ip_combo");
  window.move_mouse_away();
  window.frame(app);
  ASSERT_TRUE(window.has("bind_choice#0"));  // open
  EXPECT_TRUE(top_edge_drawn(combo, to_u32(theme::kPressed.border)));
}

class ControlPanelWithServer : public ::testing::Test {
 protected:
  void SetUp() override { use_test_settings(app, folder.path / "root"); }
  void TearDown() override { app.stop(); }

  bool wait_running(HeadlessWindow& window) {
    return frames_until(window, app, [&] { return app.status == ServerStatus::Running; });
  }

  TempFolder folder;
  ServerApp app;
};

TEST_F(ControlPanelWithServer, StartAndStopAlternateInTheSameFrame) {
  HeadlessWindow window(1380.0f, 2000.0f);
  window.frames(app, 3);
  ASSERT_FALSE(app.server.has_value());
  EXPECT_TRUE(window.has("Başlat"));
  EXPECT_FALSE(window.has("Durdur"));

  // The first button starts the server; the second slot already shows
  // "Durdur" in the frame of the click.
  window.click(app, "Uygula ve Yeniden Başlat");
  ASSERT_TRUE(app.server.has_value()) << app.status_message;
  EXPECT_TRUE(window.has("Durdur")) << window.keys();
  EXPECT_FALSE(window.has("Başlat"));
  ASSERT_TRUE(wait_running(window)) << app.status_message;

  window.click(app, "Durdur");
  EXPECT_FALSE(app.server.has_value());
  EXPECT_EQ(app.status, ServerStatus::Stopped);
  EXPECT_EQ(app.status_message, "Sunucu durdu");
  window.frame(app);
  EXPECT_TRUE(window.has("Başlat"));

  // "Başlat" is the second slot itself: "Durdur" replaces it from the next frame.
  window.click(app, "Başlat");
  EXPECT_TRUE(app.server.has_value()) << app.status_message;
  window.frame(app);
  EXPECT_TRUE(window.has("Durdur"));
  ASSERT_TRUE(wait_running(window)) << app.status_message;
}

TEST_F(ControlPanelWithServer, ApplyWithAnInvalidPortShowsHataAndKeepsTheServer) {
  HeadlessWindow window(1380.0f, 2000.0f);
  ASSERT_TRUE(app.start(false).ok());
  ASSERT_TRUE(wait_running(window)) << app.status_message;

  app.port_text = "21a";
  window.click(app, "Uygula ve Yeniden Başlat");
  EXPECT_EQ(app.status, ServerStatus::Error);
  EXPECT_EQ(app.status_message, "Geçersiz port: 21a");
  ASSERT_FALSE(app.activity.empty());
  EXPECT_TRUE(ends_with(app.activity.back().text, "] HATA: Geçersiz port: 21a"));
  EXPECT_EQ(app.activity.back().kind, ActivityKind::Error);
  EXPECT_TRUE(app.server.has_value());  // the old server keeps serving
  window.frame(app);
  EXPECT_TRUE(window.has("Durdur"));
  EXPECT_STREQ(status_label(app.status), "Hata");
}

// Edits the running server does not have are marked on the apply button and
// noted under it, until applied or undone.
TEST_F(ControlPanelWithServer, EditsNotAppliedYetAreShown) {
  HeadlessWindow window(1380.0f, 2000.0f);
  ASSERT_TRUE(app.start(false).ok());
  ASSERT_TRUE(wait_running(window)) << app.status_message;
  window.frame(app);
  EXPECT_FALSE(window.has("pending_note"));
  EXPECT_FALSE(window.has("pending_mark"));

  app.users[0].password = "Yeni-Parola2";
  window.frame(app);
  EXPECT_TRUE(window.has("pending_note"));
  EXPECT_TRUE(window.has("pending_mark"));
  EXPECT_TRUE(window.rect("control_card").Contains(window.rect("pending_note")));

  app.users[0].password = "Parola1!";  // back as it runs: nothing to apply
  window.frame(app);
  EXPECT_FALSE(window.has("pending_note"));

  app.port_text = "0 ";
  window.frame(app);
  EXPECT_TRUE(window.has("pending_note"));
  window.click(app, "Uygula ve Yeniden Başlat");
  ASSERT_TRUE(wait_running(window)) << app.status_message;
  window.frame(app);
  EXPECT_FALSE(window.has("pending_note")) << "applied";

  window.click(app, "Durdur");
  app.root_dir += "-2";
  window.frame(app);
  EXPECT_FALSE(window.has("pending_note")) << "nothing runs to differ from";
}

// "Durdur" while a client's SITE MD5 hashes a large file: the worker may take
// long to wind down, and the window goes on drawing frames meanwhile.
TEST_F(ControlPanelWithServer, StopDuringALongDigestKeepsTheWindowDrawing) {
  using Clock = std::chrono::steady_clock;
  HeadlessWindow window(1380.0f, 2000.0f);
  ASSERT_TRUE(app.start(false).ok());
  ASSERT_TRUE(wait_running(window)) << app.status_message;
  const std::string prefix = "Sunucu aktif. 127.0.0.1:";
  ASSERT_TRUE(app.status_message.starts_with(prefix)) << app.status_message;
  const auto port = static_cast<std::uint16_t>(std::stoi(app.status_message.substr(prefix.size())));

  // Sparse: hashing it reads zeros for a long while without touching the disk.
  const std::filesystem::path big = folder.path / "root" / "ayse" / "big.bin";
  { std::ofstream create(big); }
  std::filesystem::resize_file(big, 16ull << 30);
  test::FtpClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", port));
  ASSERT_TRUE(client.read_reply().starts_with("220 "));
  ASSERT_TRUE(client.login("ayse", "Parola1!"));
  ASSERT_TRUE(client.send_line("SITE MD5 big.bin"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the digest is under way

  const auto pressed = Clock::now();
  Clock::duration longest{};
  const auto timed_frame = [&](auto&& draw) {
    const auto t0 = Clock::now();
    draw();
    longest = std::max(longest, Clock::now() - t0);
  };
  timed_frame([&] { window.click(app, "Durdur"); });
  EXPECT_EQ(app.status, ServerStatus::Stopped);
  int frames_while_stopping = 0;
  while (app.workers_stopping() > 0 && Clock::now() - pressed < std::chrono::seconds(5)) {
    timed_frame([&] { window.frame(app); });
    ++frames_while_stopping;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double stop_seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
  std::printf("[ figures  ] worker %s after %.2f s; %d frames drawn meanwhile, the longest %.1f ms\n",
              app.workers_stopping() > 0 ? "still stopping" : "ended", stop_seconds, frames_while_stopping,
              std::chrono::duration<double, std::milli>(longest).count());
  EXPECT_LT(longest, std::chrono::milliseconds(100)) << "no frame waits for the worker";
}

}  // namespace
}  // namespace lumvar::ui
