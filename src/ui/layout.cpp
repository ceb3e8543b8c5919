#include "ui/layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/product.hpp"
#include "ui/theme.hpp"
#include "common/text.hpp"
#include "net/address_text.hpp"
#include "net/bind_choices.hpp"
#include "ui/activity_panel.hpp"
#include "ui/control_panel.hpp"
#include "ui/users_panel.hpp"
#include "ui/widgets.hpp"


namespace lumvar::ui {

namespace {

constexpr float kPageMargin = 8.0f;
// The footer link: its offset from the window's bottom-right corner, its
// inner margin and text size.
const ImVec2 kFooterOffset{18.0f, 14.0f};
const ImVec2 kFooterMargin{12.0f, 7.0f};
constexpr float kFooterText = 14.0f;
// Space kept between the newest activity line and the footer link.
constexpr float kFooterGap = 6.0f;
// Space under the last card: with the activity card's bottom margin (18),
// enough for its list to end above the footer link and its gap.
constexpr float kPageTail = 30.0f;

// Title block, then the status badge: at the right end of the row and
// centred on the block, or under the subtitle when the page is narrow.
void title_row(ServerStatus status, bool narrow) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float right = region_right();
  const ImVec2 badge = status_badge_size(status);
  ImGui::BeginGroup();
  ImGui::BeginGroup();
  label(kProductTitle, FontFace::Bold, 30.0f, rgb(28, 39, 54));
  label(fmt::format("{} sunucu yönetimi", kEdition), FontFace::Regular, 16.0f, rgb(104, 116, 131));
  ImGui::EndGroup();
  const ImRect block(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (narrow) {
    add_space(10.0f);
    status_badge(status);
  } else {
    ImGui::SetCursorScreenPos(
        ImVec2(std::max(block.Max.x, right - badge.x), top.y + (block.GetHeight() - badge.y) * 0.5f));
    status_badge(status);
  }
  ImGui::EndGroup();
}

void summary_row(const PageValues& values) {
  const std::string users = fmt::format("{}", values.active_user_count);
  WrapRow row;
  row.item(stat_card_slot("Yayın Adresi", values.access_url), [&] {
    stat_card("Yayın Adresi", values.access_url, rgb(208, 220, 234));
    copy_on_click(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), values.access_url, "copy_address_header");
  });
  row.item(stat_card_slot("Aktif Kullanıcı", users),
           [&] { stat_card("Aktif Kullanıcı", users, rgb(209, 221, 234)); });
  row.item(stat_card_slot("Ana Klasör", values.root_text),
           [&] { stat_card("Ana Klasör", values.root_text, rgb(209, 221, 234)); });
}

void status_area(const ServerApp& app, const PageValues& values) {
  status_line(app);
  add_space(14.0f);
  summary_row(values);
}

void header_card(ServerApp& app, const PageValues& values, const LayoutFlags& flags) {
  const ImRect rect = frame({rgb(255, 255, 255), rgb(206, 220, 235), 24.0f, {22.0f, 22.0f, 20.0f, 20.0f}}, [&] {
    title_row(app.status, flags.narrow_title);
    add_space(14.0f);
    if (flags.stacked_header) {
      status_area(app, values);
      add_space(14.0f);
      control_card(app);
    } else {
      columns(2, [&](int column) {
        if (column == 0) {
          status_area(app, values);
        } else {
          control_card(app);
        }
      });
    }
  });
  record_item("header_card", rect);
}

// Returns the activity list's rectangle.
ImRect body(ServerApp& app, const PageValues& values, const LayoutFlags& flags, float log_limit) {
  ImRect list;
  if (flags.single_column) {
    settings_card(app);
    add_space(12.0f);
    users_card(app);
    add_space(12.0f);
    list = activity_card(app, values, log_limit);
  } else if (flags.two_columns) {
    columns(2, [&](int column) {
      if (column == 0) {
        settings_card(app);
        add_space(12.0f);
        users_card(app);
      } else {
        list = activity_card(app, values, log_limit);
      }
    });
  } else {
    columns(3, [&](int column) {
      if (column == 0) settings_card(app);
      if (column == 1) users_card(app);
      if (column == 2) list = activity_card(app, values, log_limit);
    });
  }
  return list;
}

// Where the activity list is too far down the page to show in a view of it
// (one column, a short window), the page follows the newest line: a new
// line, or a smaller window, scrolls the page just far enough to show the
// list's end above `log_limit`, while the reader has not scrolled the page
// away from it. A reader who scrolls back to it is followed again. Called
// at the end of the page's content.
void follow_newest_line(const ImRect& list, float log_limit) {
  ImGuiWindow* page = ImGui::GetCurrentWindow();
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID follow_key = page->GetID("follow_newest_line");
  const ImGuiID left_key = page->GetID("scroll_left_at");
  const float scroll = page->Scroll.y;
  // Shown: its end above the limit, and a line's worth of it below the top.
  const float line = std::min(list.GetHeight(), 48.0f);
  const bool shown = list.Max.y <= log_limit + 0.5f && list.Max.y - line >= page->Pos.y - 0.5f;
  bool follow = storage->GetBool(follow_key, true);
  // Where the page was left, as far as the toolkit let it stay when the
  // content got shorter.
  const float expected = std::min(storage->GetFloat(left_key, scroll), page->ScrollMax.y);
  if (std::abs(scroll - expected) > 1.5f) {
    follow = shown;  // the reader moved the page
  } else if (shown) {
    follow = true;
  }
  float left = scroll;
  if (follow && !shown) {
    const float content = page->DC.CursorMaxPos.y - page->DC.CursorStartPos.y;
    const float most = std::max(0.0f, content - page->Size.y);
    left = std::clamp(scroll + (list.Max.y - log_limit), 0.0f, most);
    ImGui::SetScrollY(left);
    mark_layout_moved();
  }
  storage->SetBool(follow_key, follow);
  storage->SetFloat(left_key, left);
}

// The footer hyperlink: underlined only under the mouse.
void hyperlink(const char* text, const char* url, const PageEnv& env) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGui::PushFont(font(FontFace::Bold, kFooterText));
  const ImVec2 size = ImGui::CalcTextSize(text);
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  const ImGuiID id = window->GetID(text);
  ImGui::ItemSize(size);
  record_item("footer_link", bb);
  if (ImGui::ItemAdd(bb, id)) {
    bool hovered = false;
    bool held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    const ImU32 color = to_u32(theme::kHyperlink);
    window->DrawList->AddText(pos, color, text);
    if (hovered) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      window->DrawList->AddLine(ImVec2(bb.Min.x, bb.Max.y), bb.Max, color, 1.0f);
    }
    if (pressed && env.open_url) env.open_url(url);
  }
  ImGui::PopFont();
}

void footer(const PageEnv& env, const ImVec2& display) {
  ImGui::SetNextWindowPos(ImVec2(display.x - kFooterOffset.x, display.y - kFooterOffset.y), ImGuiCond_Always,
                          ImVec2(1.0f, 1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kFooterMargin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(rgb(255, 255, 255)));
  ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(rgb(208, 219, 230)));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("lumvar_footer_link", nullptr, flags)) hyperlink(footer_label(), footer_url(), env);
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  record_item("footer_frame", ImRect(window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y)));
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
}

}  // namespace

LayoutFlags layout_flags(float page_width) {
  LayoutFlags flags;
  flags.narrow_title = page_width < 980.0f;
  flags.stacked_header = page_width < 1320.0f;
  flags.single_column = page_width < 1200.0f;
  flags.two_columns = !flags.single_column && page_width < 1680.0f;
  return flags;
}

std::string access_url(const std::string& bind_ip, const std::string& port_text, const std::string& lan_ip) {
  return lumvar::access_url(display_host(bind_ip, lan_ip), text::trim(port_text));
}

PageValues page_values(const ServerApp& app) {
  PageValues values;
  values.access_url = access_url(app.bind_ip, app.port_text, app.lan_ip);
  values.active_user_count = static_cast<std::size_t>(
      std::count_if(app.users.begin(), app.users.end(), [](const UserRecord& u) { return u.enabled; }));
  values.root_text = text::trim(app.root_dir);
  return values;
}

float footer_top(float display_height) {
  return display_height - kFooterOffset.y - kFooterText - 2.0f * kFooterMargin.y;
}

const char* footer_label() { return kWebLabel; }
const char* footer_url() { return kWebAddress; }

bool draw_page(ServerApp& app, const PageEnv& env) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (display.x < 1.0f || display.y < 1.0f) return false;  // minimised: nothing to lay out
  begin_layout_frame();
  release_field_on_outside_click();
  begin_focus_frame();
  const LayoutFlags flags = layout_flags(display.x);
  const PageValues values = page_values(app);

  // The central panel covers the window; the page scrolls inside its margin.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(display);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(theme::kPanelFill));
  const ImGuiWindowFlags panel_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                       ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav;
  ImGui::Begin("##central_panel", nullptr, panel_flags);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  // The page's own focus order takes Tab (see begin_focus_frame).
  ImGui::PushItemFlag(ImGuiItemFlags_NoTabStop, true);
  {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float saved_work = window->WorkRect.Max.x;
    const float saved_content = window->ContentRegionRect.Max.x;
    window->WorkRect.Max.x = window->ContentRegionRect.Max.x = display.x - kPageMargin;
    ImGui::SetCursorScreenPos(ImVec2(kPageMargin, kPageMargin));
    const float log_limit = footer_top(display.y) - kFooterGap;
    scroll_area("main_scroll", std::max(1.0f, display.y - 2.0f * kPageMargin), false, [&] {
      add_space(4.0f);
      header_card(app, values, flags);
      add_space(14.0f);
      const ImRect list = body(app, values, flags, log_limit);
      // Room under the last card, so that the page scrolled to its end shows
      // that card's last lines above the footer link, not under it.
      add_space(kPageTail);
      follow_newest_line(list, log_limit);
    });
    window->WorkRect.Max.x = saved_work;
    window->ContentRegionRect.Max.x = saved_content;
  }
  ImGui::PopItemFlag();
  ImGui::End();

  footer(env, display);
  return layout_moved();
}

}  // namespace lumvar::ui
