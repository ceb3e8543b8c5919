#include "ui/widgets.hpp"


#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/imgui_compat.hpp"
#include "ui/theme.hpp"
#include "ui/item_log.hpp"
#include "ui/text_wrap.hpp"

namespace lumvar::ui {

namespace {

// Set while drawing the direct content of a column: frames placed there fill
// the column's width instead of hugging their content. Only the window
// thread draws.
thread_local bool fill_frames = false;

// Set when a scroll area measured content of a size other than the one it
// was laid out with this frame; the page reads it once drawn.
thread_local bool layout_moved_now = false;

// Narrows the current layout region to end at `right`, so that the
// toolkit's available width, wrapping and item widths stop there.
class RegionRight {
 public:
  explicit RegionRight(float right) : window_(ImGui::GetCurrentWindow()) {
    saved_work_ = window_->WorkRect.Max.x;
    saved_content_ = window_->ContentRegionRect.Max.x;
    window_->WorkRect.Max.x = right;
    window_->ContentRegionRect.Max.x = right;
  }
  ~RegionRight() {
    window_->WorkRect.Max.x = saved_work_;
    window_->ContentRegionRect.Max.x = saved_content_;
  }
  RegionRight(const RegionRight&) = delete;
  RegionRight& operator=(const RegionRight&) = delete;

 private:
  ImGuiWindow* window_;
  float saved_work_ = 0;
  float saved_content_ = 0;
};

// Frames inside this scope hug their content (or fill, for columns).
class FillScope {
 public:
  explicit FillScope(bool fill) : saved_(std::exchange(fill_frames, fill)) {}
  ~FillScope() { fill_frames = saved_; }
  FillScope(const FillScope&) = delete;
  FillScope& operator=(const FillScope&) = delete;

 private:
  bool saved_;
};

ImRect last_item_rect() { return ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()); }

const char* end_of(std::string_view text) { return text.data() + text.size(); }

}  // namespace

void add_space(float points) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CursorPos.y += points;
  // Counts as content, like an item of that height without spacing of its own.
  window->DC.CursorMaxPos.y =
      std::max(window->DC.CursorMaxPos.y, window->DC.CursorPos.y - ImGui::GetStyle().ItemSpacing.y);
}

float region_right() { return ImGui::GetCurrentWindow()->WorkRect.Max.x; }

float available_width() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  return std::max(0.0f, window->WorkRect.Max.x - window->DC.CursorPos.x);
}

ImRect frame(const FrameLook& look, const std::function<void()>& body) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* draw_list = window->DrawList;
  const bool fill = fill_frames;
  const Margin& m = look.margin;

  // The content is drawn first on the upper channel; the frame goes below
  // once its size is known.
  ImDrawListSplitter splitter;
  splitter.Split(draw_list, 2);
  splitter.SetCurrentChannel(draw_list, 1);

  const ImVec2 origin = window->DC.CursorPos;
  const float outer_right = region_right();
  const float inner_right = std::max(origin.x + m.left, outer_right - m.right);

  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(origin.x + m.left, origin.y + m.top));
  ImRect inner;
  {
    FillScope no_fill(false);
    RegionRight region(inner_right);
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    inner = last_item_rect();
  }
  const float content_right = std::min(inner.Max.x, inner_right);
  const ImVec2 max(fill ? outer_right : content_right + m.right, inner.Max.y + m.bottom);
  window->DC.CursorMaxPos = ImMax(window->DC.CursorMaxPos, max);
  ImGui::EndGroup();

  const ImRect rect(origin, max);
  splitter.SetCurrentChannel(draw_list, 0);
  draw_list->AddRectFilled(rect.Min, rect.Max, to_u32(look.fill), look.rounding);
  draw_list->AddRect(rect.Min, rect.Max, to_u32(look.border), look.rounding, 0, 1.0f);
  splitter.Merge(draw_list);
  return rect;
}

namespace {

// The lines of `text` in the current font at `available` width: one line
// when it fits, otherwise wrapped between words.
std::vector<std::string_view> label_lines(std::string_view text, float available) {
  const auto measure = [](std::string_view piece) { return ImGui::CalcTextSize(piece.data(), end_of(piece)).x; };
  if (measure(text) <= available && text.find('\n') == std::string_view::npos) return {text};
  return wrap_words(text, std::max(1.0f, available), measure);
}

// A wrapped label spans the whole width available; one line hugs its text.
ImVec2 lines_size(const std::vector<std::string_view>& lines, float available) {
  const float height = ImGui::GetFontSize() * static_cast<float>(lines.size());
  if (lines.size() > 1) return ImVec2(available, height);
  return ImVec2(ImGui::CalcTextSize(lines.front().data(), end_of(lines.front())).x, height);
}

}  // namespace

ImVec2 label_size(std::string_view text, FontFace face, float size, float available) {
  ImGui::PushFont(font(face, size));
  const ImVec2 result = lines_size(label_lines(text, available), available);
  ImGui::PopFont();
  return result;
}

void label(std::string_view text, FontFace face, float size, Rgba color) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const ImVec2 pos = window->DC.CursorPos;
  const float available = std::max(1.0f, region_right() - pos.x);
  ImGui::PushFont(font(face, size));
  const std::vector<std::string_view> lines = label_lines(text, available);
  const ImVec2 item = lines_size(lines, available);
  const ImRect bb(pos, ImVec2(pos.x + item.x, pos.y + item.y));
  ImGui::ItemSize(item);
  if (ImGui::ItemAdd(bb, 0)) {
    float y = pos.y;
    for (const std::string_view line : lines) {
      window->DrawList->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(pos.x, y), to_u32(color), line.data(),
                                end_of(line));
      y += ImGui::GetFontSize();
    }
  }
  ImGui::PopFont();
}

WrapRow::WrapRow() : saved_fill_(std::exchange(fill_frames, false)) {
  ImGui::BeginGroup();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  left_ = x_ = window->DC.CursorPos.x;
  y_ = line_bottom_ = window->DC.CursorPos.y;
  right_ = region_right();
}

WrapRow::~WrapRow() {
  ImGui::EndGroup();
  fill_frames = saved_fill_;
}

void WrapRow::item(float slot_width, const std::function<void()>& draw) {
  const ImVec2 gap = ImGui::GetStyle().ItemSpacing;
  if (!first_in_line_ && x_ + slot_width > right_) {
    x_ = left_;
    y_ = line_bottom_ + gap.y;
    first_in_line_ = true;
  }
  ImGui::SetCursorScreenPos(ImVec2(x_, y_));
  draw();
  const ImRect rect = last_item_rect();
  line_bottom_ = std::max(line_bottom_, rect.Max.y);
  x_ += std::max(slot_width, rect.GetWidth()) + gap.x;
  first_in_line_ = false;
}

void columns(int n, const std::function<void(int column)>& body) {
  if (n <= 0) return;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float left = window->DC.CursorPos.x;
  const float top = window->DC.CursorPos.y;
  const float width = std::max(0.0f, (region_right() - left - spacing * static_cast<float>(n - 1)) /
                                         static_cast<float>(n));
  ImGui::BeginGroup();
  for (int i = 0; i < n; ++i) {
    const float x = left + static_cast<float>(i) * (width + spacing);
    ImGui::SetCursorScreenPos(ImVec2(x, top));
    RegionRight region(x + width);
    FillScope fill(true);
    ImGui::PushID(i);
    ImGui::BeginGroup();
    body(i);
    ImGui::EndGroup();
    ImGui::PopID();
  }
  ImGui::EndGroup();
}

void scroll_area(const char* id, float max_height, bool stick_to_bottom,
                 const std::function<void()>& body) {
  scroll_area(id, max_height, stick_to_bottom, 0.0f, body);
}

void scroll_area(const char* id, float max_height, bool stick_to_bottom, float content_shift,
                 const std::function<void()>& body) {
  FillScope no_fill(false);
  ImGuiWindow* parent = ImGui::GetCurrentWindow();
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // Keyed by name within the page's window, not by the layout around it, so
  // the area keeps its scroll offset (and what has focus inside it) when it
  // moves to another column at a breakpoint.
  const ImGuiID key = ImHashStr(id, 0, parent->ID);
  const ImGuiID scroll_key = ImHashStr("scroll", 0, key);
  const ImGuiID at_end_key = ImHashStr("at_end", 0, key);
  // The content's height is known after drawing it: the area is sized from
  // the last frame's content, and at its largest before the first.
  const float content = storage->GetFloat(key, -1.0f);
  const bool overflows = content > max_height;
  const float height = std::max(1.0f, content < 0.0f ? max_height : std::min(content, max_height));
  // The scroll bar sits in the margin to the right of the region, so the
  // content keeps the region's full width whether it scrolls or not.
  const float width = available_width() + (overflows ? ImGui::GetStyle().ScrollbarSize : 0.0f);
  // Shown exactly when the content overflows by this frame's sizes: the
  // toolkit's own choice would compare with the area's size of the frame
  // before and keep a stale scroll bar (and a narrower region) for a frame
  // after every change of height.
  const ImGuiWindowFlags scroll_bar = overflows ? ImGuiWindowFlags_AlwaysVerticalScrollbar : ImGuiWindowFlags_NoScrollbar;
  // Content gone from above the view: a view that is not kept at the end
  // moves up with what it shows, in this very frame.
  const bool kept_at_end = stick_to_bottom && storage->GetBool(at_end_key, true);
  if (content_shift > 0.0f && !kept_at_end) {
    ImGui::SetNextWindowScroll(ImVec2(-1.0f, std::max(0.0f, storage->GetFloat(scroll_key, 0.0f) - content_shift)));
  }

  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild(key, ImVec2(width, height), false, ImGuiWindowFlags_NoSavedSettings | scroll_bar);
  ImGui::PopStyleVar();
  ImGuiWindow* child = ImGui::GetCurrentWindow();
  // At the end by position, or kept there since the last frame: an area
  // that grew shorter (something came above it) has a larger scroll range
  // but still shows what it showed, and only the reader scrolling up lets
  // go of the end.
  const bool reader_scrolled_up = child->Scroll.y < storage->GetFloat(scroll_key, 0.0f) - 0.5f;
  const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f ||
                      (stick_to_bottom && storage->GetBool(at_end_key, true) && !reader_scrolled_up);
  body();
  const float measured = std::max(0.0f, child->DC.CursorMaxPos.y - child->DC.CursorStartPos.y);
  // The end is worked out here: ImGui 1.92 keeps a scroll target past the
  // end, where the list clipper then lays out ever more empty space.
  if (stick_to_bottom && at_end) ImGui::SetScrollY(std::max(0.0f, measured - ImGui::GetWindowHeight()));
  storage->SetFloat(scroll_key, child->Scroll.y);
  storage->SetBool(at_end_key, at_end);
  // An area scrolled wholly out of the page's view lays out only part of
  // its content (the toolkit skips its items): it keeps the size it had.
  const bool laid_out = !child->SkipItems;
  ImGui::EndChild();
  record_item(id, last_item_rect());
  if (!laid_out && content >= 0.0f) return;
  storage->SetFloat(key, measured);
  // Within half a point it lays out the same; rounding must not keep it moving.
  if (content < 0.0f || std::abs(measured - content) > 0.5f) layout_moved_now = true;
}

namespace {

// The page's keyboard focus from frame to frame: like the scroll offsets,
// widget state that belongs with the toolkit's context (only the window
// thread draws; a test's new context starts afresh).
struct FocusRing {
  const ImGuiContext* owner = nullptr;
  int frame = 0;  // the owner's frame count when last begun
  std::vector<std::pair<ImGuiID, FocusKind>> last, now;  // the order of the last and of this frame
  ImGuiID focus = 0;          // the widget with the focus, 0 for none
  bool shown = false;         // reached with the keyboard: drawn with a ring
  ImGuiID arrived = 0;         // reached with the keyboard this frame, to scroll into view
  ImGuiID field_to_focus = 0;  // a text field that takes the focus when drawn
  int field_frames = 0;        // frames it has left to take it
};
thread_local FocusRing ring;

// A text field being edited.
ImGuiID editing_field() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId ? g.ActiveId : 0;
}

// Where the text field being edited was drawn last.
thread_local ImRect editing_rect;

// A text field the keyboard focus takes is given a few frames: the toolkit
// needs one to hand it over.
constexpr int kFieldFocusFrames = 3;

}  // namespace

void begin_focus_frame() {
  // A context of its own, or a new one where an old one was (its frames
  // count from the start again), starts without focus.
  const ImGuiContext* context = ImGui::GetCurrentContext();
  if (ring.owner != context || ImGui::GetFrameCount() <= ring.frame) {
    ring = FocusRing{};
    ring.owner = context;
  }
  ring.frame = ImGui::GetFrameCount();
  ring.last.swap(ring.now);
  ring.now.clear();
  if (ring.field_to_focus != 0 && --ring.field_frames < 0) ring.field_to_focus = 0;
  if (const ImGuiID field = editing_field()) {
    ring.focus = field;
    if (field == ring.field_to_focus) ring.field_to_focus = 0;
  }
  if (ImGui::IsMouseClicked(0)) ring.shown = false;
  if (!imgui_compat::key_pressed(ImGuiKey_Tab, true) || ring.last.empty()) return;

  const auto count = static_cast<std::ptrdiff_t>(ring.last.size());
  const auto at = std::find_if(ring.last.begin(), ring.last.end(), [](const auto& stop) { return stop.first == ring.focus; });
  const bool back = ImGui::GetIO().KeyShift;
  std::ptrdiff_t next = 0;
  if (at == ring.last.end()) {
    next = back ? count - 1 : 0;
  } else {
    next = ((at - ring.last.begin()) + (back ? count - 1 : 1)) % count;
  }
  const auto& [id, kind] = ring.last[static_cast<std::size_t>(next)];
  if (editing_field() != 0) ImGui::ClearActiveID();
  // A field the focus was still on its way to does not take it after all.
  // Keys can follow each other faster than the toolkit hands a field the
  // focus: its activation, asked for a frame or two ago, may be due in this
  // very frame, and would put the focus back on that field.
  imgui_compat::drop_focus_requests();
  ring.field_to_focus = 0;
  ring.focus = id;
  ring.shown = true;
  ring.arrived = id;
  if (kind == FocusKind::Field) focus_field(id);
}

bool focus_stop(ImGuiID id, FocusKind kind, const ImRect& rect) {
  ring.now.emplace_back(id, kind);
  if (ImGui::GetActiveID() == id) ring.focus = id;
  if (ring.arrived == id) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) {
      // A scroll area wholly out of the page's view lays nothing out, so the
      // widget has no place yet: the page brings the area into view first,
      // and the widget is scrolled to once it is drawn there.
      if (window->ParentWindow != nullptr) {
        ImGui::ScrollToRect(window->ParentWindow, window->Rect(), ImGuiScrollFlags_KeepVisibleEdgeY);
      }
      mark_layout_moved();
    } else {
      ring.arrived = 0;
      if (kind != FocusKind::Field) {
        ImGui::ScrollToRect(window, rect, ImGuiScrollFlags_KeepVisibleEdgeY);
        mark_layout_moved();
      }
    }
  }
  return ring.shown && ring.focus == id && editing_field() != id;
}

void focus_field(ImGuiID id) {
  ring.focus = id;
  ring.field_to_focus = id;
  ring.field_frames = kFieldFocusFrames;
}

bool focus_moving() { return ring.field_to_focus != 0; }

void draw_focus_ring(const ImRect& rect, float rounding) {
  record_item("focused", rect);
  ImRect outer = rect;
  outer.Expand(3.0f);
  ImGui::GetWindowDrawList()->AddRect(outer.Min, outer.Max, to_u32(theme::kPressed.border), rounding + 3.0f, 0, 2.0f);
}

void release_field_on_outside_click() {
  if (editing_field() != 0 && ImGui::IsMouseClicked(0) && !editing_rect.Contains(ImGui::GetIO().MousePos)) {
    ImGui::ClearActiveID();
  }
}

std::optional<float> caret_blink_clock() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (!g.IO.ConfigInputTextCursorBlink || g.ActiveId == 0 || g.InputTextState.ID != g.ActiveId) return std::nullopt;
  return g.InputTextState.CursorAnim;
}

void begin_layout_frame() { layout_moved_now = false; }

void mark_layout_moved() { layout_moved_now = true; }

bool layout_moved() { return layout_moved_now; }

void section_card(std::string_view title, std::string_view subtitle,
                  const std::function<void()>& body) {
  const FrameLook look{rgb(255, 255, 255), rgb(216, 224, 232), 20.0f, Margin::all(18.0f)};
  frame(look, [&] {
    label(title, FontFace::Bold, 24.0f, rgb(31, 40, 52));
    label(subtitle, FontFace::Regular, 15.0f, rgb(104, 116, 131));
    add_space(12.0f);
    body();
  });
}

void field_label(std::string_view text) { label(text, FontFace::Bold, 15.0f, rgb(47, 58, 74)); }

void hint_line(std::string_view text) { label(text, FontFace::Regular, 14.0f, rgb(108, 119, 132)); }

const ButtonLook kOutlineButton{FontFace::Bold,   15.5f, rgb(0, 95, 184), rgb(255, 255, 255),
                                rgb(158, 192, 227), 14.0f, 40.0f};

ImVec2 button_size(std::string_view text, const ButtonLook& look) {
  const ImVec2 text_size = label_size(text, look.face, look.text_size, FLT_MAX);
  const ImVec2 padding = theme::kButtonPadding;
  const ImVec2 minimum = theme::kMinInteractSize;
  return ImVec2(std::max({text_size.x + 2 * padding.x, minimum.x, look.min_width}),
                std::max({text_size.y + 2 * padding.y, look.min_height, minimum.y}));
}

bool button(std::string_view text, const ButtonLook& look, std::string_view key, std::string_view id_text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const std::string_view seed = id_text.empty() ? text : id_text;
  const ImGuiID id = window->GetID(seed.data(), end_of(seed));
  // Not drawn where its area is out of view, but still in the Tab order.
  if (window->SkipItems) {
    focus_stop(id, FocusKind::Button);
    return false;
  }
  const ImVec2 size = button_size(text, look);
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  ImGui::ItemSize(size);
  record_item(key.empty() ? text : key, bb);
  const bool focused = focus_stop(id, FocusKind::Button, bb);
  if (!ImGui::ItemAdd(bb, id)) return false;
  bool hovered = false;
  bool held = false;
  bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (focused) {
    pressed = pressed || imgui_compat::key_pressed(ImGuiKey_Enter) || imgui_compat::key_pressed(ImGuiKey_Space);
    draw_focus_ring(bb, look.rounding);
  }

  // A button with colours of its own keeps them in every state; it grows by
  // one point under the mouse.
  ImRect shape = bb;
  if (hovered || held) shape.Expand(1.0f);
  window->DrawList->AddRectFilled(shape.Min, shape.Max, to_u32(look.fill), look.rounding);
  window->DrawList->AddRect(shape.Min, shape.Max, to_u32(look.border), look.rounding, 0, 1.0f);
  ImGui::PushFont(font(look.face, look.text_size));
  const ImVec2 text_size = ImGui::CalcTextSize(text.data(), end_of(text));
  const ImVec2 text_pos(pos.x + (size.x - text_size.x) * 0.5f, pos.y + (size.y - text_size.y) * 0.5f);
  window->DrawList->AddText(ImGui::GetFont(), ImGui::GetFontSize(), text_pos, to_u32(look.text),
                            text.data(), end_of(text));
  ImGui::PopFont();
  return pressed;
}

bool outline_button(std::string_view text) { return button(text, kOutlineButton); }

float field_width() { return std::max(available_width(), 220.0f); }

bool text_field(const char* id, std::string& value, float width, bool masked, std::string_view key) {
  ImGui::PushFont(masked ? masked_font() : font(FontFace::Regular, theme::kBodyText));
  const float pad_y = std::max(0.0f, (38.0f - ImGui::GetFontSize()) * 0.5f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, pad_y));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  const ImVec4 white = to_vec4(theme::kTextFieldFill);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, white);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, white);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, white);
  ImGui::SetNextItemWidth(width);
  const ImGuiID item = ImGui::GetID(id);
  focus_stop(item, FocusKind::Field);
  if (ring.field_to_focus == item) ImGui::SetKeyboardFocusHere();
  // Escape ends the edit and keeps the text typed (the toolkit's own
  // Escape would put back the text the field had when it took the focus).
  if (ImGui::GetActiveID() == item && imgui_compat::key_pressed(ImGuiKey_Escape)) ImGui::ClearActiveID();
  const bool changed = imgui_compat::input_text(id, value, masked ? ImGuiInputTextFlags_Password : 0);
  const ImRect rect = last_item_rect();
  if (ImGui::IsItemActive()) {
    editing_rect = rect;
    record_item("focused", rect);
  }
  const Rgba border = ImGui::IsItemActive()    ? theme::kPressed.border
                      : ImGui::IsItemHovered() ? theme::kHovered.border
                                               : theme::kAtRest.border;
  ImGui::GetWindowDrawList()->AddRect(rect.Min, rect.Max, to_u32(border), theme::kWidgetRounding, 0, 1.0f);
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
  record_item(key.empty() ? std::string_view(id) : key, rect);
  return changed;
}

namespace {
constexpr Rgba kStatText = rgb(32, 51, 77);
constexpr Margin kStatMargin = Margin::symmetric(14.0f, 10.0f);
}  // namespace

float stat_card_slot(std::string_view title, std::string_view value) {
  const float inner = std::max(1.0f, available_width() - kStatMargin.left - kStatMargin.right);
  const float content = std::max(label_size(title, FontFace::Bold, 13.0f, inner).x,
                                 label_size(value, FontFace::Bold, 18.0f, inner).x);
  return std::max(180.0f, content + kStatMargin.left + kStatMargin.right);
}

void stat_card(std::string_view title, std::string_view value, Rgba border) {
  frame({rgb(255, 255, 255), border, 16.0f, kStatMargin}, [&] {
    label(title, FontFace::Bold, 13.0f, with_opacity(kStatText, 0.78f));
    label(value, FontFace::Bold, 18.0f, kStatText);
  });
}

void copy_on_click(const ImRect& rect, std::string_view text, std::string_view key) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const ImGuiID id = window->GetID(key.data(), end_of(key));
  record_item(std::string(key), rect);
  if (!ImGui::ItemAdd(rect, id)) return;
  bool hovered = false;
  bool held = false;
  const bool clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID copied_key = ImHashStr("copied", 0, window->ID);
  if (clicked) {
    ImGui::SetClipboardText(std::string(text).c_str());
    storage->SetInt(copied_key, static_cast<int>(id));
  }
  if (!hovered) {
    if (storage->GetInt(copied_key, 0) == static_cast<int>(id)) storage->SetInt(copied_key, 0);
    return;
  }
  ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  const bool copied = storage->GetInt(copied_key, 0) == static_cast<int>(id);
  ImGui::PushFont(font(FontFace::Regular, 14.0f));
  ImGui::SetTooltip("%s", copied ? "Panoya kopyalandı" : "Kopyalamak için tıkla");
  ImGui::PopFont();
  record_item(std::string(key) + (copied ? "#copied" : "#hint"), rect);
}

bool recording_items() { return ImGui::GetIO().UserData != nullptr; }

void record_item(std::string_view key, const ImRect& rect) {
  if (auto* log = static_cast<ItemLog*>(ImGui::GetIO().UserData)) log->items[std::string(key)] = rect;
}

}  // namespace lumvar::ui
