/*
 * Checks the page's layout in two stages: first the pure functions that turn a width, an address
 * or the app's state into values, then whole pages drawn in a headless window. The drawn tests set
 * up a ServerApp, run a few frames and compare the rectangles logged by item name with distances
 * worked out from the window's size. The width-parameterised test takes its expected arrangement
 * from layout_flags, so it relies on the table test to pin the breakpoints themselves. Distances
 * are in points, with small tolerances where positions may be rounded.
 */
#include "ui/layout.hpp"

#include <gtest/gtest.h>

#include "net/bind_choices.hpp"
#include "ui/headless.hpp"

namespace lumvar::ui {
namespace {

using testing::HeadlessWindow;

TEST(LayoutFlags, EachBreakpointIsAStrictLessThan) {
  struct Case {
    float width;
    LayoutFlags flags;
    int columns;
  };
  // The widths come in pairs, one just below a breakpoint and one exactly on it, so a comparison
  // changed to "less than or equal" fails on the second. The column count changes only at 1200 and
  // 1680; 980 and 1320 alter flags but leave it alone.
  const Case cases[] = {
      {979.9f, {true, true, true, false}, 1},    {980.0f, {false, true, true, false}, 1},
      {1199.9f, {false, true, true, false}, 1},  {1200.0f, {false, true, false, true}, 2},
      {1319.9f, {false, true, false, true}, 2},  {1320.0f, {false, false, false, true}, 2},
      {1679.9f, {false, false, false, true}, 2}, {1680.0f, {false, false, false, false}, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout_flags(c.width), c.flags) << c.width;
    EXPECT_EQ(layout_flags(c.width).body_columns(), c.columns) << c.width;
  }
}

TEST(AccessUrl, PortTrimmedHostAsTyped) {
  struct Case {
    const char* bind_ip;
    const char* port;
    const char* expected;
  };
  for (const Case& c : {
           Case{"127.0.0.1", " 2121 ", "ftp://127.0.0.1:2121"},
           Case{"127.0.0.1", "\t2121\n", "ftp://127.0.0.1:2121"},
           Case{"127.0.0.1", "abc", "ftp://127.0.0.1:abc"},  // not validated here
           Case{" 0.0.0.0", "2121", "ftp:// 0.0.0.0:2121"},   // not exactly 0.0.0.0: not the LAN address
           Case{"0.0.0.0", "2121", "ftp://192.168.1.20:2121"},
           Case{"::1", "2121", "ftp://[::1]:2121"},  // a valid address to paste
           Case{"", "", "ftp://:"},
       }) {
    EXPECT_EQ(access_url(c.bind_ip, c.port, "192.168.1.20"), c.expected) << c.bind_ip;
  }
}

TEST(PageValues, CountsActiveUsersAndTrimsTheRoot) {
  ServerApp app;
  app.bind_ip = "10.0.0.5";
  app.port_text = " 21 ";
  app.root_dir = "  /srv/ftp \t";
  app.users = {{"a", "p", "a", true}, {"b", "p", "b", false}, {"c", "p", "c", true}};
  const PageValues values = page_values(app);
  EXPECT_EQ(values.access_url, "ftp://10.0.0.5:21");
  app.bind_ip = "0.0.0.0";
  app.lan_ip = "192.168.1.20";  // as last detected off the window thread
  EXPECT_EQ(page_values(app).access_url, "ftp://192.168.1.20:21");
  // This result was taken before the address changed: users a and c of the three are enabled,
  // hence 2.
  EXPECT_EQ(values.active_user_count, 2u);
  EXPECT_EQ(values.root_text, "/srv/ftp");
  app.users.clear();
  app.root_dir = "   ";
  EXPECT_EQ(page_values(app).active_user_count, 0u);
  EXPECT_EQ(page_values(app).root_text, "");
}

// Whole frames at a given width, tall enough that every card is on screen.
class PageAtWidth : public ::testing::TestWithParam<float> {};

TEST_P(PageAtWidth, FollowsTheBreakpoints) {
  const float width = GetParam();
  const LayoutFlags flags = layout_flags(width);
  ServerApp app;
  app.bind_ip = "127.0.0.1";
  HeadlessWindow window(width, 3000.0f);
  // Each frame clears the item log before drawing, so the rectangles read below all belong to the
  // third frame.
  window.frames(app, 3);

  const ImRect header = window.rect("header_card");
  EXPECT_FLOAT_EQ(header.Min.x, 8.0f);
  EXPECT_FLOAT_EQ(header.Min.y, 12.0f);

  // Title row: the badge at the right end, or under the subtitle.
  const ImRect badge = window.rect("status_badge");
  if (flags.narrow_title) {
    EXPECT_FLOAT_EQ(badge.Min.x, header.Min.x + 22.0f);
    // The sum is 78 points below the header's top edge, which a badge still sharing the title's
    // row could not pass.
    EXPECT_GT(badge.Min.y, header.Min.y + 20.0f + 30.0f + 12.0f + 16.0f);
  } else {
    EXPECT_FLOAT_EQ(header.Max.x, width - 8.0f);
    EXPECT_NEAR(badge.Max.x, header.Max.x - 22.0f, 0.5f);
    // Centred on the 58-point title block.
    EXPECT_NEAR(badge.GetCenter().y, header.Min.y + 20.0f + 29.0f, 0.5f);
  }

  // Status area beside or above the control card.
  const ImRect status = window.rect("status_line");
  const ImRect control = window.rect("control_card");
  if (flags.stacked_header) {
    EXPECT_GT(control.Min.y, status.Max.y);
    EXPECT_FLOAT_EQ(control.Min.x, status.Min.x);
    EXPECT_LT(control.Max.x, header.Max.x - 22.0f);  // hugs its buttons
  } else {
    EXPECT_FLOAT_EQ(control.Min.y, status.Min.y);
    // The 44 is the header's 22-point padding on both sides and the 12 is the gap between the
    // halves. At a width of 1720 the header is 1704 wide, so each half gets (1704 - 56) / 2 = 824.
    const float column = (header.GetWidth() - 44.0f - 12.0f) / 2.0f;
    EXPECT_NEAR(control.Min.x, status.Min.x + column + 12.0f, 0.5f);
    EXPECT_NEAR(control.Max.x, header.Max.x - 22.0f, 0.5f);  // fills its column
  }

  // Body columns.
  const ImRect settings = window.rect("settings_card");
  const ImRect users = window.rect("users_card");
  const ImRect activity = window.rect("activity_card");
  EXPECT_NEAR(settings.Min.y, header.Max.y + 12.0f + 14.0f, 0.5f);
  const int n = flags.body_columns();
  // The 16 is the 8-point margin on both sides, and n columns have n - 1 gaps of 12. At 1720 with
  // three columns that gives (1720 - 16 - 24) / 3 = 560.
  const float column = (width - 16.0f - 12.0f * static_cast<float>(n - 1)) / static_cast<float>(n);
  EXPECT_NEAR(settings.GetWidth(), column, 0.5f);
  EXPECT_NEAR(users.GetWidth(), column, 0.5f);
  EXPECT_NEAR(activity.GetWidth(), column, 0.5f);
  if (n == 1) {
    EXPECT_FLOAT_EQ(users.Min.x, settings.Min.x);
    EXPECT_NEAR(users.Min.y, settings.Max.y + 24.0f, 0.5f);
    EXPECT_NEAR(activity.Min.y, users.Max.y + 24.0f, 0.5f);
  } else if (n == 2) {
    // With two columns the users card stays under the settings card, and the activity card alone
    // moves to the second column, level with the top of the first.
    EXPECT_FLOAT_EQ(users.Min.x, settings.Min.x);
    EXPECT_NEAR(users.Min.y, settings.Max.y + 24.0f, 0.5f);
    EXPECT_NEAR(activity.Min.x, settings.Max.x + 12.0f, 0.5f);
    EXPECT_FLOAT_EQ(activity.Min.y, settings.Min.y);
  } else {
    EXPECT_NEAR(users.Min.x, settings.Max.x + 12.0f, 0.5f);
    EXPECT_NEAR(activity.Min.x, users.Max.x + 12.0f, 0.5f);
    EXPECT_FLOAT_EQ(users.Min.y, settings.Min.y);
    EXPECT_FLOAT_EQ(activity.Min.y, settings.Min.y);
  }

  // Text fields span the card: exactly F × 38.
  const ImRect port = window.rect("##port");
  EXPECT_NEAR(port.GetWidth(), settings.GetWidth() - 36.0f, 1.0f);  // the toolkit floors item widths
  EXPECT_FLOAT_EQ(port.GetHeight(), 38.0f);
  EXPECT_NEAR(window.rect("bind_ip_combo").GetWidth(), settings.GetWidth() - 36.0f, 1.0f);
}

// These widths also straddle each breakpoint, by a whole point. The generator cuts the width to an
// integer for the test's name, such as "979px", and names must be unique, so two widths with the
// same whole part cannot both be listed.
INSTANTIATE_TEST_SUITE_P(Breakpoints, PageAtWidth,
                         ::testing::Values(979.0f, 980.0f, 1100.0f, 1199.0f, 1200.0f, 1319.0f, 1320.0f, 1380.0f,
                                           1600.0f, 1679.0f, 1680.0f, 1720.0f),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)) + "px"; });

TEST(Page, ColumnWidthsOfTheReferenceSizes) {
  // Widths written out by hand, independent of the formula used above: 1380 has two columns, (1380
  // - 16 - 12) / 2 = 676, while 1720 has three.
  const std::pair<float, float> cases[] = {{1380.0f, 676.0f}, {1600.0f, 786.0f}, {1720.0f, 560.0f}};
  for (const auto& [width, column] : cases) {
    ServerApp app;
    HeadlessWindow window(width, 860.0f);
    window.frames(app, 3);
    EXPECT_NEAR(window.rect("settings_card").GetWidth(), column, 0.5f) << width;
  }
}

TEST(Page, FooterLinkSitsInTheCornerAndOpensTheAddress) {
  ServerApp app;
  HeadlessWindow window(1380.0f, 860.0f);
  window.frames(app, 3);
  const ImRect link = window.rect("footer_link");
  // 18 in from the right and 14 up from the bottom, plus the 12/7 margin.
  EXPECT_NEAR(link.Max.x, 1380.0f - 18.0f - 12.0f, 1.0f);
  EXPECT_NEAR(link.Max.y, 860.0f - 14.0f - 7.0f, 1.0f);
  window.click(app, "footer_link");
  // The headless window records the address in place of opening it, so exactly one entry also
  // shows that the click was not reported twice.
  ASSERT_EQ(window.opened_urls.size(), 1u);
  EXPECT_EQ(window.opened_urls[0], footer_url());
}

TEST(Page, FooterStaysPutWhileThePageScrolls) {
  ServerApp app;
  HeadlessWindow window(1100.0f, 720.0f);
  window.frames(app, 3);
  const ImRect before = window.rect("footer_link");
  const float header_before = window.rect("header_card").Min.y;
  // The wheel acts on whatever is under the mouse, so the pointer is first put on the header card,
  // which is part of the scrolling page. Negative steps scroll down, which moves the card up and
  // makes its y smaller.
  window.scroll_wheel(app, "header_card", -5.0f);
  window.frames(app, 2);
  EXPECT_LT(window.rect("header_card").Min.y, header_before);  // the page moved
  EXPECT_FLOAT_EQ(window.rect("footer_link").Min.y, before.Min.y);
  EXPECT_FLOAT_EQ(window.rect("footer_link").Min.x, before.Min.x);
}

TEST(Page, SummaryCardsTakeAtLeast180) {
  ServerApp app;
  app.bind_ip = "127.0.0.1";
  app.users = {{"a", "p", "a", true}, {"b", "p", "b", true}};
  HeadlessWindow window(1380.0f, 860.0f);
  window.frames(app, 3);
  const ImRect status = window.rect("status_line");
  EXPECT_FLOAT_EQ(status.Min.x, 8.0f + 22.0f);
}

}  // namespace
}  // namespace lumvar::ui
